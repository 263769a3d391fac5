#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlo::platform {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
inline constexpr Socket kNoSocket = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// A socket no program this process starts inherits (close-on-exec; on
// Windows, not inheritable); kNoSocket when none can be opened.
Socket open_private_socket(int family, int type, int protocol);

// A dotted IPv4 address as the OS reads one, in host order; nothing for
// any other text.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

}  // namespace brindlo::platform
