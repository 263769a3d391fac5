#pragma once

// A loopback port where nothing listens, on every platform.

#include <httplib.h>  // the platform's sockets

#include <stdexcept>
#include <string>

namespace brindlo::testing {

// "http://127.0.0.1:{port}": bound and closed without listen(), so a
// connection there is refused.
inline std::string closed_port_url() {
  const auto sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  httplib::detail::close_socket(sock);
  if (!bound) throw std::runtime_error("bind failed");
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace brindlo::testing
