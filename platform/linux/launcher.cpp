#include "platform/linux/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace brindlo::platform {
namespace {

// Descriptors marked one by one where close_range cannot (kernels before 5.11).
constexpr int kFallbackDescriptors = 4096;

class FdLauncher final : public Launcher {
 public:
  void start(const InputFile& file, const std::string& name) override {
    const int program = file.native_handle();
    std::string arg0 = name;
    char* argv[] = {arg0.data(), nullptr};
    // Made before the fork: the child may not allocate.
    const std::string prefix = std::string(kStartedByVariable) + "=";
    std::string started_by = prefix + std::to_string(::getpid());
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with(prefix)) env.push_back(*entry);
    }
    env.push_back(started_by.data());
    env.push_back(nullptr);
    int report[2];
    // The grandchild writes errno here when the exec fails; a successful exec
    // closes it, which the parent reads as end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) fail("cannot start the installer", errno);
    const pid_t child = ::fork();
    if (child < 0) {
      const int saved = errno;
      ::close(report[0]);
      ::close(report[1]);
      fail("cannot start the installer", saved);
    }
    if (child == 0) {
      // Only async-signal-safe calls from here on: the parent has threads.
      ::setsid();
      const pid_t grandchild = ::fork();
      if (grandchild != 0) {
        if (grandchild < 0) tell(report[1], errno);
        ::_exit(0);  // the grandchild is adopted by init, so nobody has to wait for it
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // Whatever a library opened without close-on-exec stays behind too. A
      // script reads itself through /dev/fd/N, so that descriptor stays open.
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < kFallbackDescriptors; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      if (::fcntl(program, F_SETFD, 0) != 0) {
        tell(report[1], errno);
        ::_exit(127);
      }
      ::fexecve(program, argv, env.data());
      tell(report[1], errno);
      ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n = 0;
    do {
      n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) fail("cannot start the installer", error);
  }

 private:
  static void tell(int fd, int error) { (void)!::write(fd, &error, sizeof error); }
  [[noreturn]] static void fail(const std::string& what, int error) {
    throw LaunchError(what + ": " + std::strerror(error));
  }
};

}  // namespace

std::unique_ptr<Launcher> make_linux_launcher() { return std::make_unique<FdLauncher>(); }

}  // namespace brindlo::platform
