#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/message.h"

namespace brindlo {

// Whether archives can go into a folder, found by trying: a file made and
// removed there. Permissions alone would miss a disk mounted read-only.
struct FolderAccess {
  enum class State { writable, missing, unwritable, full };
  State state = State::missing;
  std::uint64_t free_bytes = 0;
};

FolderAccess check_folder_access(const std::filesystem::path& folder);

// {"state": "writable"|"missing"|"unwritable"|"full", "free_bytes": n}
Json folder_access_json(const FolderAccess& access);

// What the page shows when the folder cannot take archives; nothing when it
// can.
std::optional<Message> folder_access_text(const FolderAccess& access, const std::string& folder);

}  // namespace brindlo
