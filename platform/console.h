#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The command line's terminal: what standard output is, the user's interrupt,
// and standard input. One implementation per platform under platform/<os>/.
namespace brindlo::platform {

// Whether standard output is a terminal, and its width in columns (0 when
// unknown).
bool stdout_is_terminal();
int terminal_columns();

// While it lives, the user's interrupt (Ctrl-C) and a polite stop (SIGTERM;
// the console closing) do not end the process: each runs `on_interrupt` on a
// thread of its own instead. Make it before any other thread starts.
class InterruptWatch {
 public:
  InterruptWatch() = default;
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  virtual ~InterruptWatch() = default;
};
std::unique_ptr<InterruptWatch> watch_interrupts(std::function<void()> on_interrupt);

// All of standard input; nothing when it cannot be read or holds more than
// `limit` bytes.
std::optional<std::string> read_standard_input(std::size_t limit);

}  // namespace brindlo::platform
