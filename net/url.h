#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlo::net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written; IPv6 in brackets
  std::string port;    // the scheme's default when none is written
};

// Parses an absolute URL; nothing for text that is not one.
std::optional<UrlParts> parse_url(std::string_view url);

// The origin of an http(s) URL in one comparable form, "scheme://host:port"
// (the port always written); nothing for any other URL.
std::optional<std::string> origin_of(std::string_view url);

// localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// https anywhere; plain http only to a loopback host (the simulated cloud).
bool is_secure_or_loopback(std::string_view url);

}  // namespace brindlo::net
