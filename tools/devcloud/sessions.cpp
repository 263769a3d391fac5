/*
 * Issues and checks the cookies that the services accept. The constructor makes the first token
 * live, issue() adds more and expire() removes them; authorized() looks for a live token in the
 * request's Cookie headers. The mutex guards the live set and the issue counter, which serving
 * threads and the owner may use at once.
 */
#include "tools/devcloud/sessions.h"

#include "tools/devcloud/random.h"

#include <cstdio>

namespace devcloud {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string hex_token(Rng& rng) {
  // Each half is padded to 16 digits, so the result has 32 characters, which the cutting of the
  // user id relies on; with the final null it fits in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng.next()),
                static_cast<unsigned long long>(rng.next()));
  return buf;
}

}  // namespace

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    const std::string_view pair = trim(header.substr(0, semi));
    const std::size_t eq = pair.find('=');
    // Splits at the first '=', so "a=b=c" gives "b=c" for a. The first pair with the name wins,
    // and an empty value still counts as found.
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

Sessions::Sessions(std::string token, std::string user_id, std::uint64_t seed)
    : user_id_(std::move(user_id)), first_token_(std::move(token)), seed_(seed) {
  Rng rng(seed ^ 0xC00C1E5EEDULL);
  if (first_token_.empty()) first_token_ = hex_token(rng);
  // Draws from the same generator as the token, so a derived id depends on whether the token was
  // given or derived too.
  if (user_id_.empty()) {
    const std::string h = hex_token(rng);
    user_id_ =
        h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
  }
  live_.insert(first_token_);
}

std::string Sessions::cookie_for(const std::string& token) const {
  return std::string(kTokenCookie) + "=" + token + "; " + std::string(kUserCookie) + "=" + user_id_;
}

std::string Sessions::cookie() const { return cookie_for(first_token_); }

std::string Sessions::issue() {
  std::lock_guard lock(mutex_);
  // The counter changes the seed for each call, so the tokens differ but come out the same again
  // for the same seed.
  Rng rng(seed_ ^ (0x155E0000ULL + ++issued_));
  std::string token = hex_token(rng);
  live_.insert(token);
  return cookie_for(token);
}

void Sessions::expire(std::string_view token) {
  std::lock_guard lock(mutex_);
  // Erases through the iterator because erasing by a string_view key needs C++23. An unknown token
  // changes nothing.
  if (const auto it = live_.find(token); it != live_.end()) live_.erase(it);
}

bool Sessions::authorized(const std::vector<std::string>& cookie_headers) const {
  std::lock_guard lock(mutex_);
  for (const std::string& h : cookie_headers) {
    const auto token = cookie_value(h, kTokenCookie);
    if (token && live_.contains(*token)) return true;
  }
  return false;
}

}  // namespace devcloud
