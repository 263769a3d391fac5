// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <atomic>
#include <utility>

#include "platform/console.h"

namespace brindlo::platform {
namespace {

class ConsoleWatch;
// The watch the handler reports to; null when none lives.
std::atomic<ConsoleWatch*> current_watch{nullptr};

BOOL WINAPI on_console_event(DWORD event);

// Windows calls the handler on a thread of its own for each event, which is
// what the interface promises.
class ConsoleWatch final : public InterruptWatch {
 public:
  explicit ConsoleWatch(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
    current_watch.store(this);
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  ~ConsoleWatch() override {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    current_watch.store(nullptr);
  }
  void interrupted() const { on_interrupt_(); }

 private:
  std::function<void()> on_interrupt_;
};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (const ConsoleWatch* watch = current_watch.load()) {
        watch->interrupted();
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

bool stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::unique_ptr<InterruptWatch> watch_interrupts(std::function<void()> on_interrupt) {
  return std::make_unique<ConsoleWatch>(std::move(on_interrupt));
}

std::optional<std::string> read_standard_input(std::size_t limit) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
      // The writer closed its end: that is the end of the input.
      if (GetLastError() == ERROR_BROKEN_PIPE) return text;
      return std::nullopt;
    }
    if (got == 0) return text;
    text.append(buffer, got);
    if (text.size() > limit) return std::nullopt;
  }
}

}  // namespace brindlo::platform
