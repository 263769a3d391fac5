#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brindlo {

// Key order matters in every file and message we write, so one ordered type
// serves the whole program.
using Json = nlohmann::ordered_json;

// The one text form of our data files: one line, ", " between members,
// ": " after keys, every non-ASCII character as \uXXXX (surrogate pairs past
// the BMP), key order kept.
std::string to_file_text(const Json& value);

enum class FileAccess { shared, owner_only };

// Replaces the file atomically: a temporary file in the same folder, flushed
// to disk, then renamed over the target. A crash leaves the old content or the
// new, never a mix. Throws std::runtime_error on failure.
void write_json_file(const std::filesystem::path& path, const Json& value, FileAccess access = FileAccess::shared);

// The same for text already in that form.
void write_text_file(const std::filesystem::path& path, std::string_view text, FileAccess access = FileAccess::shared);

// Reads a JSON file. Throws on a missing, unreadable or malformed file.
Json read_json_file(const std::filesystem::path& path);

}  // namespace brindlo
