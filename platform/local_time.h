#pragma once

#include <ctime>

namespace brindlo::platform {

// The calendar time of a moment in this machine's time zone; safe on any thread.
std::tm local_time(std::time_t moment);

}  // namespace brindlo::platform
