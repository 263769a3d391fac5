#pragma once

#include <filesystem>
#include <memory>
#include <string>

// One download run per folder, across processes: a lock on a file in the
// folder. The OS lets it go when its holder ends, however it ends, so a crashed
// run never leaves it held.
namespace brindlo::platform {

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  virtual ~FolderLock() = default;  // lets go
};

struct FolderLockAttempt {
  std::unique_ptr<FolderLock> lock;  // held while it lives
  bool busy = false;                 // another run holds it
  std::string error;                 // neither: why the lock file could not be had
};

// Never waits.
FolderLockAttempt lock_folder(const std::filesystem::path& folder);

// The lock file's name in a download folder.
inline constexpr const char* kFolderLockName = ".brindlo-run.lock";

}  // namespace brindlo::platform
