/*
 * Wraps POSIX file calls so that most failures become a std::system_error made from errno and the
 * path. OutputFile and InputFile each own one descriptor, with -1 marking one that was moved away
 * or closed. A durable replacement runs create_beside, write, flush, close, rename_file,
 * flush_folder, in that order. Two pairs depend on each other: create_locked and
 * remove_unless_written meet on the same flock, and remove_leftovers_beside recognises the names
 * that create_beside makes.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

namespace brindlo::platform {
namespace {

// Takes the reason from errno, so nothing that may change errno can come between the failed call
// and this one. Callers that clean up first save and restore it.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// The process's umask still narrows this when open creates the file: 0644 under umask 077 becomes
// 0600.
mode_t file_mode(Access access) { return access == Access::shared ? 0644 : 0600; }

}  // namespace

OutputFile OutputFile::create_new(const std::filesystem::path& path, Access access) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode(access));
  if (fd < 0) fail("cannot create", path);
  return {path, fd};
}

OutputFile OutputFile::create_locked(const std::filesystem::path& path, Access access) {
  // Tidying elsewhere may open the new file and remove it before the lock is
  // taken; the name is free again then, and the file is made anew.
  for (int tries = 1;; ++tries) {
    OutputFile file = create_new(path, access);
    int locked = 0;
    do {
      // Waits while remove_unless_written holds the lock. That function unlinks before letting go,
      // so the link count read below already shows whether the name was lost.
      locked = ::flock(file.handle_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) fail("cannot lock", path);
    struct stat info {};
    if (::fstat(file.handle_, &info) != 0) fail("cannot read", path);
    // A count of 0 means the file has no name left, and anything written to it would vanish on
    // close.
    if (info.st_nlink > 0) return file;
    if (tries == 3) {
      // No call has failed at this point, so errno is set by hand for fail to report.
      errno = ENOENT;
      fail("cannot keep", path);
    }
  }
}

OutputFile OutputFile::replace(const std::filesystem::path& path, Access access) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode(access));
  if (fd < 0) fail("cannot open", path);
  return {path, fd};
}

OutputFile OutputFile::create_beside(const std::filesystem::path& target, Access access) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // For "out/a.txt" this is "out/.a.txt.XXXXXX". The same folder means the same file system, which
  // the later rename needs. remove_leftovers_beside parses this shape, so the two must change
  // together.
  std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkostemp makes the file owner-only with a name no one else holds.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail("cannot create a temporary file beside", target);
  OutputFile file(name, fd);
  // mkostemp gives 0600, so only shared access needs a change. Unlike the mode passed to open,
  // fchmod ignores the umask.
  if (access == Access::shared && ::fchmod(fd, file_mode(access)) != 0) {
    const int saved = errno;
    file.close();
    // Closing alone would leave the file behind under its temporary name.
    remove_file(name);
    errno = saved;
    fail("cannot set access of", name);
  }
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OutputFile::~OutputFile() {
  // An error from this close goes unheard; call close() first to learn of it.
  if (handle_ >= 0) ::close(handle_);
}

void OutputFile::write(std::string_view data) {
  // The OS may take only part: of 10 bytes it may accept 4, and the next round offers the other 6.
  // Empty data makes no call.
  while (!data.empty()) {
    const ssize_t n = ::write(handle_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path_);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The result is dropped and nothing is promised about durability, so flush_data or flush is still
// needed. A length of 0 reaches to the end of the file.
void OutputFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

void OutputFile::flush_data() {
  if (::fdatasync(handle_) != 0) fail("cannot flush", path_);
}

void OutputFile::flush() {
  if (::fsync(handle_) != 0) fail("cannot flush", path_);
}

void OutputFile::close() {
  if (handle_ < 0) return;
  // The handle is forgotten before the result is known. Linux frees the number even when close
  // fails, and a second close from the destructor could hit a file opened since.
  if (::close(std::exchange(handle_, -1)) != 0) fail("cannot close", path_);
}

InputFile InputFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fail("cannot open", path);
  return {path, fd};
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(handle_);
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer, size);
    // A short count is not the end of the file; only 0 is.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail("cannot read", path_);
  }
}

std::size_t InputFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::pread(handle_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail("cannot read", path_);
  }
}

bool InputFile::is_own_regular_file() const {
  struct stat info {};
  // Asks about the open file rather than its path, so the answer holds even if the name now leads
  // to another file.
  if (::fstat(handle_, &info) != 0) fail("cannot read", path_);
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

void InputFile::make_owner_executable() {
  if (::fchmod(handle_, 0700) != 0) fail("cannot set access of", path_);
}

std::filesystem::path create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp writes the chosen letters over the X's in place, so it needs a writable string, which
  // then is the folder's path.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes it 0700.
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a folder in", parent);
  return pattern;
}

std::FILE* open_for_append(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "ae");  // "e": close-on-exec
}

std::string read_file(const std::filesystem::path& path, std::size_t spare) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", path);
  // Read straight into room for the whole file, and one byte more to see its
  // end: a large file then lands once, not copied again at each regrowth.
  struct stat info {};
  const std::size_t expected = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::string text;
  // Reserving before resizing lets one allocation hold text and padding. With 1000 bytes and spare
  // 64 there is room for 1064: the first read can take 1000, and the next asks for 1 byte and gets
  // 0, the end.
  text.reserve(expected + std::max<std::size_t>(spare, 1));
  text.resize(expected + 1);
  std::size_t got = 0;
  for (;;) {
    // With no size known, text starts at 1 byte, then grows to 65536, then 131072.
    if (got == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, 65536));  // it grew, or told no size
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail("cannot read", path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  // Growth along the way may have used up the padding, so the room is checked again.
  if (text.capacity() < got + spare) text.reserve(got + spare);
  return text;
}

void rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Both paths must lie on one file system; rename does not copy across.
  if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename to", to);
}

void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", folder);
  const int flushed = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (flushed != 0) fail("cannot flush", folder);
}

void remove_file(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

bool remove_unless_written(const std::filesystem::path& path) noexcept {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // O_NOFOLLOW makes open fail with ELOOP on a link, and unlink then takes the link itself. Other
  // failures, a missing file among them, give false.
  if (fd < 0) return errno == ELOOP && ::unlink(path.c_str()) == 0;
  bool removed = false;
  // Does not wait: a file held by create_locked gives false at once. The lock stays until after
  // the unlink, which create_locked counts on.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Only the file that was found free: not one made under its name since.
    struct stat open_file {
    }, named{};
    if (::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
        open_file.st_ino == named.st_ino) {
      removed = ::unlink(path.c_str()) == 0;
    }
  }
  ::close(fd);
  return removed;
}

void remove_leftovers_beside(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours,
                             std::chrono::seconds min_age) noexcept {
  // ".{target}.XXXXXX": mkstemp puts letters and digits in place of the X's.
  constexpr std::size_t kTail = 7;
  const auto is_tail_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // With the clock at 10000 and min_age 3600 the limit is 6400: a file changed at 6400 goes, one
  // changed at 6401 stays.
  const std::time_t newest = std::time(nullptr) - static_cast<std::time_t>(min_age.count());
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // ".a.txt.Ab3x9Z" has 13 characters, so the second dot must be at 13 - 7 = 6, and `ours` is
    // asked about the 5 characters "a.txt". A length of 8 or less leaves no target name.
    if (name.size() <= 1 + kTail || name[0] != '.' || name[name.size() - kTail] != '.') continue;
    if (!std::all_of(name.end() - (kTail - 1), name.end(), is_tail_char)) continue;
    if (!ours(std::string_view(name).substr(1, name.size() - 1 - kTail))) continue;
    struct stat info {};
    // lstat looks at the entry itself, so links, like folders, are not regular files and stay.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_mtime > newest) continue;
    remove_file(it->path());
  }
}

void make_owner_only_file(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), 0600) != 0) fail("cannot set access of", file);
}

void make_owner_only_folder(const std::filesystem::path& folder) {
  if (::chmod(folder.c_str(), 0700) != 0) fail("cannot set access of", folder);
}

std::uint64_t free_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) fail("cannot read the free space of", folder);
  // f_bavail leaves out the blocks kept for root and counts in f_frsize units: 1000 blocks of 4096
  // give 4096000 bytes. Both are widened first so that the product is taken in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool is_disk_full(const std::error_code& error) {
  // std::errc has no name for an exceeded quota, so that condition is built from EDQUOT.
  return error == std::errc::no_space_on_device || error == std::error_condition(EDQUOT, std::generic_category());
}

std::size_t max_file_name_length() { return NAME_MAX; }

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // An unknown user gives 0 with found still null, so both are tested. An entry too long for the
  // buffer fails and leaves the folder unknown.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into the local buffer; the returned path takes its own copy.
    return found->pw_dir;
  }
  return {};
}

std::filesystem::path current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

void exit_now(int code) { ::_exit(code); }

}  // namespace brindlo::platform
