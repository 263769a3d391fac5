/*
 * Turns SIGINT and SIGTERM into plain calls on a thread, and looks at the terminal and standard
 * input. The handler only writes a byte to a pipe; SignalWatch's thread polls the other end and
 * runs the callback, free of the limits on signal handlers. The destructor ends that thread with a
 * different byte on the same pipe. The handler finds the pipe through one global, so it serves one
 * watch at a time.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/console.h"

namespace brindlo::platform {
namespace {

// The write end the handler uses; -1 when no watch lives.
std::atomic<int> interrupt_pipe{-1};

void on_signal(int) {
  // The write may change errno under the code that the signal interrupted.
  const int saved = errno;
  const int fd = interrupt_pipe.load();
  if (fd >= 0) {
    const char byte = 'i';
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

class SignalWatch final : public InterruptWatch {
 public:
  explicit SignalWatch(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
    // Nonblocking, so a full pipe cannot hang the handler. Without a pipe no thread starts, and
    // the destructor then has nothing to undo.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    interrupt_pipe.store(fds_[1]);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    thread_ = std::thread([this] { watch(); });
  }

  ~SignalWatch() override {
    if (!thread_.joinable()) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    interrupt_pipe.store(-1);
    const char stop = 's';
    (void)!write(fds_[1], &stop, 1);
    // The thread reads fds_[0] until it ends, so the join comes before the closing.
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
  }

 private:
  void watch() {
    for (;;) {
      pollfd ready = {fds_[0], POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      char bytes[16];
      const ssize_t got = read(fds_[0], bytes, sizeof bytes);
      // After an interrupted poll the read may find nothing and give -1, which skips this loop.
      // Two signals read together call on_interrupt_ twice.
      for (ssize_t i = 0; i < got; ++i) {
        if (bytes[i] == 's') return;
        on_interrupt_();
      }
    }
  }

  std::function<void()> on_interrupt_;
  int fds_[2] = {-1, -1};
  struct sigaction old_int_ = {};
  struct sigaction old_term_ = {};
  std::thread thread_;
};

}  // namespace

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int terminal_columns() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::unique_ptr<InterruptWatch> watch_interrupts(std::function<void()> on_interrupt) {
  return std::make_unique<SignalWatch>(std::move(on_interrupt));
}

std::optional<std::string> read_standard_input(std::size_t limit) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    // Exactly `limit` bytes still pass; one more gives nothing rather than a cut text.
    if (text.size() > limit) return std::nullopt;
  }
}

}  // namespace brindlo::platform
