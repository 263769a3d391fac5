#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace brindlo {

struct Config {
  std::string worker_url;                               // WORKER_URL, required; ends with "/"
  std::string version_check_url;                        // VERSION_CHECK_URL; empty turns update checks off
  std::string app_version = "1.0.0";                    // APP_VERSION
  std::string gopro_api_url = "https://api.gopro.com";  // GOPRO_API_URL
  std::string gopro_web_url = "https://gopro.com";      // GOPRO_WEB_URL
  // GOPRO_LOGIN_HOSTS: the origins the GoPro sign-in window may show besides
  // GOPRO_WEB_URL's (an identity provider GoPro uses); a bare host name means
  // its https origin. Always holds GOPRO_WEB_URL's own origin, first.
  std::vector<std::string> gopro_login_hosts;
  // UPDATE_PUBLIC_KEY: the minisign public key installers are signed with;
  // empty: every installer is refused.
  std::string update_public_key;
};

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether GOPRO_WEB_URL and GOPRO_LOGIN_HOSTS may be plain http on this
// machine: the GoPro password goes there, so only test and demo builds allow it.
#if BRINDLO_LOOPBACK_LOGIN
inline constexpr bool kLoopbackLoginAllowed = true;
#else
inline constexpr bool kLoopbackLoginAllowed = false;
#endif

// Reads config.json. Throws ConfigError when the file is missing, is not a
// JSON object, lacks WORKER_URL, or names a service over plain http that is
// not on this machine (for the GoPro login page: that is not https, unless
// kLoopbackLoginAllowed).
Config load_config(const std::filesystem::path& file);

}  // namespace brindlo
