#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.h"

// Starting a program the back end has checked. One implementation per
// platform lives under platform/<os>/.
namespace brindlo::platform {

inline constexpr std::string_view kStartedByVariable = "BRINDLO_UPDATE_FROM_PID";

struct LaunchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Launcher {
 public:
  Launcher() = default;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  virtual ~Launcher() = default;

  // Starts the program held by the open file `program` (the very file that
  // was checked, so nothing can be swapped in between), with `name` as its
  // name. No shell, no arguments, and no wait: returns once the program has
  // started. It inherits no descriptor but the standard three and its own
  // file, and finds this process's id in kStartedByVariable, so that it can
  // wait for exactly this process to end. Throws LaunchError when it cannot
  // be started. Any thread.
  virtual void start(const InputFile& program, const std::string& name) = 0;
};

}  // namespace brindlo::platform
