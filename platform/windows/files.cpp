#include "platform/files.h"

// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/path_text.h"
#include "platform/windows/security.h"

namespace brindlo::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error = GetLastError()) {
  win32::fail(std::string(what) + " " + path_to_utf8(path), error);
}

HANDLE open_for_writing(const std::filesystem::path& path, DWORD disposition, Access access) {
  // Shared files take the folder's inherited access list; owner-only ones a
  // protected list of their own from the start, so no one else ever gets in.
  std::optional<win32::OwnerOnly> owner_only;
  if (access == Access::owner_only) owner_only.emplace(false);
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     owner_only ? owner_only->attributes() : nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The C runtime's descriptor that owns the handle: OutputFile keeps an int.
int descriptor_of(HANDLE handle, const std::filesystem::path& path) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    fail("cannot open", path, ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

// Missing from the mingw headers (winerror.h names it on Windows SDKs).
constexpr int kDiskQuotaExceeded = 1295;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// ".{target}.XXXXXX", as on every platform: letters and digits for the X's.
constexpr std::size_t kTail = 7;
constexpr std::string_view kTailChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string random_tail() {
  unsigned char bytes[kTail - 1];
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    win32::fail("cannot draw a random name", ERROR_GEN_FAILURE);
  }
  std::string tail = ".";
  for (const unsigned char byte : bytes) tail += kTailChars[byte % kTailChars.size()];
  return tail;
}

void set_owner_only(const std::filesystem::path& path, bool folder) {
  win32::OwnerOnly access(folder);
  if (!SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        access.descriptor())) {
    fail("cannot set access of", path);
  }
}

}  // namespace

OutputFile OutputFile::create_new(const std::filesystem::path& path, Access access) {
  // CREATE_NEW fails on any name that is taken, a link included.
  HANDLE handle = open_for_writing(path, CREATE_NEW, access);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot create", path);
  return {path, descriptor_of(handle, path)};
}

OutputFile OutputFile::create_locked(const std::filesystem::path& path, Access access) {
  // Tidying elsewhere may open the new file and remove it before the lock is
  // taken; its name is free again then, and the file is made anew.
  for (int tries = 1;; ++tries) {
    OutputFile file = create_new(path, access);
    HANDLE handle = handle_of(file.handle_);
    if (!win32::lock_file(handle, true)) fail("cannot lock", path);
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info)) fail("cannot read", path);
    if (!info.DeletePending) return file;
    if (tries == 3) fail("cannot keep", path, ERROR_FILE_NOT_FOUND);
  }
}

OutputFile OutputFile::replace(const std::filesystem::path& path, Access access) {
  HANDLE handle = open_for_writing(path, CREATE_ALWAYS, access);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot open", path);
  return {path, descriptor_of(handle, path)};
}

OutputFile OutputFile::create_beside(const std::filesystem::path& target, Access access) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string base = "." + path_to_utf8(target.filename());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path name = folder / path_from_utf8(base + random_tail());
    HANDLE handle = open_for_writing(name, CREATE_NEW, access);
    if (handle != INVALID_HANDLE_VALUE) return {name, descriptor_of(handle, name)};
    if (GetLastError() != ERROR_FILE_EXISTS) fail("cannot create a temporary file beside", target);
  }
  fail("cannot create a temporary file beside", target, ERROR_FILE_EXISTS);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OutputFile::~OutputFile() {
  if (handle_ >= 0) _close(handle_);
}

void OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(handle_), data.data(), chunk, &written, nullptr)) fail("cannot write", path_);
    data.remove_prefix(written);
  }
}

// Windows has no hint to start writeback of a stretch; the flushes do it all.
void OutputFile::start_writeback(std::uint64_t, std::uint64_t) {}

void OutputFile::flush_data() { flush(); }

void OutputFile::flush() {
  if (!FlushFileBuffers(handle_of(handle_))) fail("cannot flush", path_);
}

void OutputFile::close() {
  if (handle_ < 0) return;
  if (_close(std::exchange(handle_, -1)) != 0) fail("cannot close", path_, ERROR_INVALID_HANDLE);
}

InputFile InputFile::open(const std::filesystem::path& path) {
  // Deny-write and deny-delete for as long as it is open: what is checked
  // is what is read and started. WRITE_DAC for make_owner_executable.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A file we may read but whose access list we may not change.
    handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) fail("cannot open", path);
  // Opened as itself, a link is never followed; it is refused here.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    fail("cannot open", path, error == ERROR_SUCCESS ? ERROR_CANT_ACCESS_FILE : error);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    fail("cannot open", path, ERROR_TOO_MANY_OPEN_FILES);
  }
  return {path, fd};
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

InputFile::~InputFile() {
  if (handle_ >= 0) _close(handle_);
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  if (!ReadFile(handle_of(handle_), buffer, wanted, &got, nullptr)) fail("cannot read", path_);
  return got;
}

std::size_t InputFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  // A read at an offset moves a synchronous handle's position: it is put back.
  HANDLE handle = handle_of(handle_);
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) fail("cannot read", path_);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  const bool ok = ReadFile(handle, buffer, wanted, &got, &at) != FALSE;
  const DWORD error = GetLastError();
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (!ok && error != ERROR_HANDLE_EOF) fail("cannot read", path_, error);
  return ok ? got : 0;
}

bool InputFile::is_own_regular_file() const {
  HANDLE handle = handle_of(handle_);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) fail("cannot read", path_);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) !=
      0) {
    return false;
  }
  return win32::is_current_owner(handle);
}

void InputFile::make_owner_executable() {
  win32::OwnerOnly access(false);
  if (!SetKernelObjectSecurity(handle_of(handle_), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               access.descriptor())) {
    fail("cannot set access of", path_);
  }
}

std::filesystem::path create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  win32::OwnerOnly access(true);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto folder = parent / path_from_utf8(std::string(prefix) + random_tail().substr(1));
    if (CreateDirectoryW(folder.c_str(), access.attributes())) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) fail("cannot create a folder in", parent);
  }
  fail("cannot create a folder in", parent, ERROR_ALREADY_EXISTS);
}

std::string read_file(const std::filesystem::path& path, std::size_t spare) {
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail("cannot open", path);
  // Read straight into room for the whole file, and one byte more to see its
  // end: a large file then lands once, not copied again at each regrowth.
  LARGE_INTEGER size{};
  const std::size_t expected =
      GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) : 0;
  std::string text;
  text.reserve(expected + std::max<std::size_t>(spare, 1));
  text.resize(expected + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, 65536));  // it grew, or told no size
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data() + got, want, &read, nullptr)) fail("cannot read", path);
    if (read == 0) break;
    got += read;
  }
  text.resize(got);
  if (text.capacity() < got + spare) text.reserve(got + spare);
  return text;
}

std::FILE* open_for_append(const std::filesystem::path& path) {
  // Binary: the lines end in \n as on every other platform.
  return _wfopen(path.c_str(), L"ab");
}

void rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // WRITE_THROUGH: returns only once the rename is on disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot rename to", to);
  }
}

// Windows keeps no flush of a folder's names: renames are written through
// (rename_file), and NTFS journals the rest. A missing folder still fails.
void flush_folder(const std::filesystem::path& folder) {
  win32::Handle handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) fail("cannot open", folder);
}

void remove_file(const std::filesystem::path& path) noexcept { DeleteFileW(path.c_str()); }

bool remove_unless_written(const std::filesystem::path& path) noexcept {
  // Opened as itself (a link is removed, never followed), and removed through
  // this very handle: only the file that was found free goes.
  win32::Handle handle(CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return false;
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!link && ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !win32::lock_file(handle.get(), false))) {
    return false;
  }
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle.get(), FileDispositionInfo, &gone, sizeof gone) != FALSE;
}

void remove_leftovers_beside(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours,
                             std::chrono::seconds min_age) noexcept {
  const auto is_tail_char = [](char c) { return kTailChars.find(c) != std::string_view::npos; };
  const auto newest = std::filesystem::file_time_type::clock::now() - min_age;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name;
    try {
      name = path_to_utf8(it->path().filename());
    } catch (...) {
      continue;
    }
    if (name.size() <= 1 + kTail || name[0] != '.' || name[name.size() - kTail] != '.') continue;
    if (!std::all_of(name.end() - (kTail - 1), name.end(), is_tail_char)) continue;
    if (!ours(std::string_view(name).substr(1, name.size() - 1 - kTail))) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    const auto written = it->last_write_time(ignored);
    if (ignored || written > newest) continue;
    remove_file(it->path());
  }
}

void make_owner_only_file(const std::filesystem::path& file) { set_owner_only(file, false); }

void make_owner_only_folder(const std::filesystem::path& folder) { set_owner_only(folder, true); }

std::uint64_t free_space(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
    fail("cannot read the free space of", folder);
  }
  return available.QuadPart;
}

bool is_disk_full(const std::error_code& error) {
  return error == std::errc::no_space_on_device ||
         (error.category() == win32::category() && error.value() == kDiskQuotaExceeded);
}

// NTFS takes 255 UTF-16 units a name; 255 bytes of UTF-8 always fit in that.
std::size_t max_file_name_length() { return 255; }

std::filesystem::path home_folder() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') return profile;
  PWSTR folder = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) path = folder;
  CoTaskMemFree(folder);
  return path;
}

std::filesystem::path current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void exit_now(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::abort();
}

}  // namespace brindlo::platform
