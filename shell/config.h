#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace brindlo {

struct Config {
  std::string worker_url;                               // WORKER_URL, required; ends with "/"
  std::string version_check_url;                        // VERSION_CHECK_URL; empty turns update checks off
  std::string app_version = "1.0.0";                    // APP_VERSION
  std::string gopro_api_url = "https://api.gopro.com";  // GOPRO_API_URL
  std::string gopro_web_url = "https://gopro.com";      // GOPRO_WEB_URL
  // UPDATE_PUBLIC_KEY: the minisign public key installers are signed with;
  // empty: every installer is refused.
  std::string update_public_key;
};

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads config.json. Throws ConfigError when the file is missing, is not a
// JSON object, lacks WORKER_URL, or names a service over plain http that is
// not on this machine.
Config load_config(const std::filesystem::path& file);

}  // namespace brindlo
