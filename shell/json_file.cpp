/*
 * Writes a Json value to a file by whole-file replacement, and reads one back. write_json_file
 * builds the full text before touching the disk, puts it in a temporary file in the target's
 * folder and renames that over the target, so the path leads to either the old content or the new.
 * A failed system call ends in fail, which throws with the errno text.
 */
#include "shell/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace brindlo {
namespace {

// Walks objects and arrays itself because dump with indent -1 puts no space after separators:
// [1,2] comes out as [1, 2].
void append(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        // Dumping the key as a Json string quotes and escapes it; invalid UTF-8 is replaced
        // instead of throwing.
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

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    // write may take fewer bytes than offered, so the loop goes on with the rest.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string to_file_text(const Json& value) {
  std::string out;
  append(out, value);
  return out;
}

void write_json_file(const std::filesystem::path& path, const Json& value, FileAccess access) {
  const std::string text = to_file_text(value);
  // The temporary file must share the target's filesystem, since rename cannot cross to another.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file readable by its owner only.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail("cannot create a temporary file beside", path);
  try {
    if (access == FileAccess::shared && ::fchmod(fd, 0644) != 0) fail("cannot set access of", temp);
    write_all(fd, text, temp);
    // Flushed before the rename, so that a crash cannot leave the target's name on unwritten data.
    if (::fsync(fd) != 0) fail("cannot flush", temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    fail("cannot close", temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // unlink may overwrite errno, which fail reads.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail("cannot replace", path);
  }
}

Json read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open", path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) fail("cannot read", path);
  return Json::parse(buffer.str());
}

}  // namespace brindlo
