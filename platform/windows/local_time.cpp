/*
 * Breaks a time_t down into local time with localtime_s, into a tm of its own.
 */
#include "platform/local_time.h"

namespace brindlo::platform {

std::tm local_time(std::time_t moment) {
  std::tm local{};
  localtime_s(&local, &moment);
  return local;
}

}  // namespace brindlo::platform
