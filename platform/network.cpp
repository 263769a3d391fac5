#include "platform/network.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include <string>

namespace brindlo::platform {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  in_addr address{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

Socket open_private_socket(int family, int type, int protocol) {
#ifdef _WIN32
  // Overlapped, as socket() makes them, for libcurl's waits.
  return WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
#endif
}

}  // namespace brindlo::platform
