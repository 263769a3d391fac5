#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/run_lock.h"

namespace brindlo::platform {
namespace {

// flock belongs to the open file: it goes with the descriptor, so with the
// process, however that ends.
class FlockedFile final : public FolderLock {
 public:
  explicit FlockedFile(int fd) : fd_(fd) {}
  ~FlockedFile() override { close(fd_); }

 private:
  int fd_;
};

}  // namespace

FolderLockAttempt lock_folder(const std::filesystem::path& folder) {
  FolderLockAttempt attempt;
  const auto file = folder / kFolderLockName;
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    attempt.error = file.string() + ": " + std::strerror(errno);
    return attempt;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      attempt.busy = true;
    } else {
      attempt.error = file.string() + ": " + std::strerror(error);
    }
    return attempt;
  }
  attempt.lock = std::make_unique<FlockedFile>(fd);
  return attempt;
}

}  // namespace brindlo::platform
