#include "platform/linux/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace brindlo::platform {
namespace {

class FdLauncher final : public Launcher {
 public:
  void start(const InputFile& file, const std::string& name) override {
    const int program = file.native_handle();
    std::string arg0 = name;
    char* argv[] = {arg0.data(), nullptr};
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
      // A script reads itself through /dev/fd/N, so the descriptor must stay
      // open across the exec.
      if (::fcntl(program, F_SETFD, 0) != 0) {
        tell(report[1], errno);
        ::_exit(127);
      }
      ::fexecve(program, argv, environ);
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
