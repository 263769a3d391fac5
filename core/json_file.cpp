/*
 * Turns JSON values into the program's file text and moves such text to and from disk. The
 * library's one-line dump puts no space after commas and colons, so append walks objects and
 * arrays itself and leaves keys and plain values to dump. Writing passes through a temporary file
 * that is renamed over the target.
 */
#include "core/json.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace brindlo {
namespace {

// Recurses once per nesting level; {"a":[1,2]} becomes {"a": [1, 2]}.
void append(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
        out += ": ";
        append(out, member);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& member : value) {
        if (!first) out += ", ";
        first = false;
        append(out, member);
      }
      out += ']';
      break;
    }
    default:
      // ensure_ascii writes \uXXXX, and surrogate pairs past the BMP.
      out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string to_file_text(const Json& value) {
  std::string out;
  append(out, value);
  return out;
}

void write_json_file(const std::filesystem::path& path, const Json& value, FileAccess access) {
  write_text_file(path, to_file_text(value), access);
}

// A failure is a std::system_error (a std::runtime_error), whose code tells a
// full disk from the rest.
void write_text_file(const std::filesystem::path& path, std::string_view text, FileAccess access) {
  auto file = platform::OutputFile::create_beside(
      path, access == FileAccess::shared ? platform::Access::shared : platform::Access::owner_only);
  try {
    file.write(text);
    // Must stay ahead of the rename, or a crash could leave the target's name on data not yet on
    // disk.
    file.flush();
    file.close();
    platform::rename_file(file.path(), path);
  } catch (...) {
    // A failed rename lands here too, so no temporary file is meant to stay behind.
    platform::remove_file(file.path());
    throw;
  }
}

Json read_json_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (const std::system_error& error) {
    // Keeps the message but drops the error code, unlike a failed write.
    throw std::runtime_error(error.what());
  }
  // Malformed text throws the library's parse_error, which is not a std::runtime_error.
  return Json::parse(text);
}

}  // namespace brindlo
