#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/run_lock.h"

namespace brindlo::platform {
namespace {

// flock belongs to the open file: it goes with the descriptor, so with the
// process, however that ends. The holder removes the file before it lets
// go, so a folder keeps none after a run that ended as it should.
class FlockedFile final : public FolderLock {
 public:
  FlockedFile(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  ~FlockedFile() override {
    unlink(file_.c_str());
    close(fd_);
  }

 private:
  int fd_;
  std::filesystem::path file_;
};

// Whether the name still leads to the file that was locked: a holder may have
// removed it between our open and our lock.
bool still_named(int fd, const std::filesystem::path& file) {
  struct stat opened = {};
  struct stat named = {};
  return fstat(fd, &opened) == 0 && stat(file.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

constexpr int kAttempts = 8;

}  // namespace

FolderLockAttempt lock_folder(const std::filesystem::path& folder) {
  FolderLockAttempt attempt;
  const auto file = folder / kFolderLockName;
  for (int round = 0; round < kAttempts; ++round) {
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
    if (still_named(fd, file)) {
      attempt.lock = std::make_unique<FlockedFile>(fd, file);
      return attempt;
    }
    close(fd);  // locked a file its holder had just removed: again
  }
  attempt.error = file.string() + ": it keeps being replaced";
  return attempt;
}

}  // namespace brindlo::platform
