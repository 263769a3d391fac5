#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlo::platform {

// A dotted IPv4 address as the OS reads one, in host order; nothing for
// any other text.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

}  // namespace brindlo::platform
