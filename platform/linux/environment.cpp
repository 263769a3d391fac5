#include "platform/environment.h"

#include <cstdlib>

namespace brindlo::platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace brindlo::platform
