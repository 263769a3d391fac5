#pragma once

#include <optional>
#include <string>

namespace brindlo::platform {

// The value of an environment variable; nothing when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

}  // namespace brindlo::platform
