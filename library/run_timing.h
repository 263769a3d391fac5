#pragma once

#include <chrono>
#include <functional>

#include "gopro/gopro_timing.h"

namespace brindlo {

// Waits of a download run: the GoPro client's, and the run's own.
struct RunTiming : GoProTiming {
  // A file half-written this long ago is no writer's: a killed process left it.
  std::chrono::seconds leftover_age{600};
  // What "today" is for the date filters.
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

}  // namespace brindlo
