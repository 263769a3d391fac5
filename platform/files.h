#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// Files and folders as the subsystems need them, beyond what std::filesystem
// offers: flushing, writeback hints, link-safe creation, owner-only access.
// Every call throws std::system_error naming the path when the OS refuses.
namespace brindlo::platform {

enum class Access {
  shared,      // the owner writes, everyone reads
  owner_only,  // the owner alone reads and writes
};

// A file open for writing. Dropping it closes it without flushing.
class OutputFile {
 public:
  // A new file at `path`. Fails when anything is there already, a link
  // included, so no link can lead the write elsewhere.
  static OutputFile create_new(const std::filesystem::path& path, Access access);
  // The file at `path`, made or emptied.
  static OutputFile replace(const std::filesystem::path& path, Access access);
  // A new file as create_new, holding an advisory writer's lock for as long
  // as it is open, so that tidying in any process (remove_unless_written)
  // leaves it alone.
  static OutputFile create_locked(const std::filesystem::path& path, Access access);
  // A new file with a name of its own in the folder of `target`, for writing
  // beside it before a rename over it.
  static OutputFile create_beside(const std::filesystem::path& target, Access access);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write(std::string_view data);
  // Asks the OS to start writing this stretch to disk now; only a hint.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // The data on disk (not necessarily every piece of metadata).
  void flush_data();
  // Data and metadata on disk.
  void flush();
  void close();

  const std::filesystem::path& path() const { return path_; }

 private:
  OutputFile(std::filesystem::path path, int handle) : path_(std::move(path)), handle_(handle) {}
  std::filesystem::path path_;
  int handle_ = -1;
};

// A file open for reading, never through a link. Dropping it closes it.
class InputFile {
 public:
  static InputFile open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `size` bytes from where the last read ended; 0 at the end.
  std::size_t read(char* buffer, std::size_t size);
  // Up to `size` bytes from `offset`, leaving the position alone; 0 at the end.
  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
  // A regular file that this process's user owns.
  bool is_own_regular_file() const;
  // Only the owner may read, write and run it.
  void make_owner_executable();

  const std::filesystem::path& path() const { return path_; }
  // The OS's handle, for the platform's own calls.
  int native_handle() const { return handle_; }

 private:
  InputFile(std::filesystem::path path, int handle) : path_(std::move(path)), handle_(handle) {}
  std::filesystem::path path_;
  int handle_ = -1;
};

// A new folder in `parent` whose name starts with `prefix` and no one else
// holds; only the owner may enter it, so no other user can put a file in it
// or swap one.
std::filesystem::path create_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// A C stream that appends to the file at `path`, made when missing; null
// when it cannot be opened. For text that is written as it comes. Not
// inherited by programs the process starts.
std::FILE* open_for_append(const std::filesystem::path& path);

// The whole of a file. Like every descriptor the program opens, the one it
// reads through is close-on-exec: a program started meanwhile inherits nothing.
// The text keeps `spare` bytes of room past its end (a parser's padding).
std::string read_file(const std::filesystem::path& path, std::size_t spare = 0);

// Replaces `to` with `from` in one step.
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The folder's entries (names made, renamed, removed) on disk.
void flush_folder(const std::filesystem::path& folder);
// Removes a file, or a link itself (never what it points to). A missing file
// is fine; other failures are ignored.
void remove_file(const std::filesystem::path& path) noexcept;

// Removes a file that no process holds a writer's lock on (create_locked),
// or a link itself. False when it is being written, or was not removed.
bool remove_unless_written(const std::filesystem::path& path) noexcept;

// Removes the files create_beside made in `folder` that a killed process
// never renamed: those for a target whose name `ours` accepts, untouched for
// `min_age` at least (no writer still at work takes that long).
void remove_leftovers_beside(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours,
                             std::chrono::seconds min_age) noexcept;

// Only the owner may read and write the file, or enter and list the folder.
void make_owner_only_file(const std::filesystem::path& file);
void make_owner_only_folder(const std::filesystem::path& folder);

// Bytes an unprivileged user may still write in the folder's file system.
std::uint64_t free_space(const std::filesystem::path& folder);

// True for the errors of a file system with no room left (or no quota).
bool is_disk_full(const std::error_code& error);

// The longest file name (one path component, in bytes) folders take.
std::size_t max_file_name_length();

// The user's home folder: $HOME, else the account's entry; empty when unknown.
std::filesystem::path home_folder();

// The running program's own file; empty when unknown.
std::filesystem::path current_executable();

// Ends the process at once, without running destructors or exit handlers.
[[noreturn]] void exit_now(int code);

}  // namespace brindlo::platform
