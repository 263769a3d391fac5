// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include "platform/path_text.h"
#include "platform/run_lock.h"

namespace brindlo::platform {
namespace {

// The lock belongs to the open handle, so it goes with the process however
// that ends. The holder removes the file before it lets go (with POSIX
// semantics where the file system has them: the name goes at once), so a
// folder keeps none after a run that ended as it should.
// FileDispositionInfoEx (Windows 10 1607 on), which the mingw headers name
// only for later targets.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

class LockedFile final : public FolderLock {
 public:
  explicit LockedFile(win32::Handle file) : file_(std::move(file)) {}
  ~LockedFile() override {
    FILE_DISPOSITION_INFO_EX gone{};
    gone.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    if (SetFileInformationByHandle(file_.get(), kDispositionInfoEx, &gone, sizeof gone)) return;
    // Removed once the last handle closes: a process that opened it meanwhile
    // locks a file with no name, sees that, and makes a new one.
    FILE_DISPOSITION_INFO classic{};
    classic.DeleteFile = TRUE;
    SetFileInformationByHandle(file_.get(), FileDispositionInfo, &classic, sizeof classic);
  }

 private:
  win32::Handle file_;
};

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION two{};
  return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &two) &&
         one.dwVolumeSerialNumber == two.dwVolumeSerialNumber && one.nFileIndexHigh == two.nFileIndexHigh &&
         one.nFileIndexLow == two.nFileIndexLow;
}

// Whether the name still leads to the file that was locked: its holder may
// have unlinked it between our open and our lock.
bool still_named(HANDLE locked, const std::filesystem::path& file) {
  win32::Handle named(CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return named && same_file(locked, named.get());
}

constexpr int kAttempts = 8;

}  // namespace

FolderLockAttempt lock_folder(const std::filesystem::path& folder) {
  FolderLockAttempt attempt;
  const auto file = folder / path_from_utf8(kFolderLockName);
  const auto say = [&](DWORD error) { attempt.error = path_to_utf8(file) + ": " + win32::error_text(error); };
  for (int round = 0; round < kAttempts; ++round) {
    // Opened as itself: a link in its place is no lock of ours.
    win32::Handle handle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
      say(GetLastError());
      return attempt;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      say(ERROR_CANT_ACCESS_FILE);
      return attempt;
    }
    if (!win32::lock_file(handle.get(), false)) {
      const DWORD error = GetLastError();
      attempt.busy = error == ERROR_LOCK_VIOLATION;
      if (!attempt.busy) say(error);
      return attempt;
    }
    if (still_named(handle.get(), file)) {
      attempt.lock = std::make_unique<LockedFile>(std::move(handle));
      return attempt;
    }
    // Locked a file its holder had just unlinked: again.
  }
  attempt.error = path_to_utf8(file) + ": it keeps being replaced";
  return attempt;
}

}  // namespace brindlo::platform
