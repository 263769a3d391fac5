#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace devcloud {

inline constexpr std::string_view kTokenCookie = "gp_access_token";
inline constexpr std::string_view kUserCookie = "gp_user_id";

// The value of cookie name in a Cookie header ("a=1; b=2").
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// The demo user's access tokens; thread-safe.
class Sessions {
 public:
  Sessions(std::string token, std::string user_id, std::uint64_t seed);

  const std::string& user_id() const { return user_id_; }
  // A cookie string with the first token.
  std::string cookie() const;
  // A further valid token, as a cookie string.
  std::string issue();
  // The token stops being accepted.
  void expire(std::string_view token);
  // Whether any of the request's Cookie headers holds a live token.
  bool authorized(const std::vector<std::string>& cookie_headers) const;

 private:
  std::string cookie_for(const std::string& token) const;

  std::string user_id_;
  std::string first_token_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> live_;
  std::uint64_t issued_ = 0;
  std::uint64_t seed_;
};

}  // namespace devcloud
