#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brindlo::platform {

// SHA-256 of `data`.
std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace brindlo::platform
