/*
 * Loads the JSON settings into a Config, or refuses them with a ConfigError that names the file or
 * key at fault. load_config first reads the texts, where an absent key keeps the default that
 * Config starts with, then checks the addresses: service URLs with require_secure, sign-in pages
 * with the stricter login_origin. The version and the update key are taken as they stand.
 */
#include "shell/config.h"

#include <algorithm>

#include "core/json.h"
#include "net/url.h"
#include "platform/path_text.h"

namespace brindlo {
namespace {

// Only an absent key gives the fallback: a null or a number throws, and an empty text counts as
// given and replaces the default.
std::string text_member(const Json& object, const char* key, const std::string& fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_string()) throw ConfigError(std::string("config.json: ") + key + " must be a text");
  return it->get<std::string>();
}

void require_secure(const char* key, const std::string& url, bool empty_allowed) {
  if (url.empty() && empty_allowed) return;
  if (!net::is_secure_or_loopback(url)) {
    throw ConfigError(std::string("config.json: ") + key +
                      " must be an https URL (plain http only for this machine): " + url);
  }
}

// The login page takes the GoPro password: https only, but for loopback in
// the builds that allow it.
std::string login_origin(const char* key, const std::string& url) {
  const auto parts = net::parse_url(url);
  const bool secure = parts && parts->scheme == "https";
  const bool loopback = parts && parts->scheme == "http" && net::is_loopback_host(parts->host);
  const auto origin = net::origin_of(url);
  if (!origin || !(secure || (kLoopbackLoginAllowed && loopback))) {
    throw ConfigError(std::string("config.json: ") + key + " must be an https URL: " + url);
  }
  return *origin;
}

std::vector<std::string> login_hosts(const Json& object, const std::string& web_url) {
  std::vector<std::string> hosts{login_origin("GOPRO_WEB_URL", web_url)};
  const auto it = object.find("GOPRO_LOGIN_HOSTS");
  if (it == object.end()) return hosts;
  if (!it->is_array()) throw ConfigError("config.json: GOPRO_LOGIN_HOSTS must be a list of texts");
  for (const auto& entry : *it) {
    if (!entry.is_string()) throw ConfigError("config.json: GOPRO_LOGIN_HOSTS must be a list of texts");
    std::string host = entry.get<std::string>();
    if (host.find("://") == std::string::npos) host.insert(0, "https://");
    const std::string origin = login_origin("GOPRO_LOGIN_HOSTS", host);
    // Compared as origins, so two entries that differ only in their path are listed once, and
    // GOPRO_WEB_URL's own is not repeated.
    if (std::find(hosts.begin(), hosts.end(), origin) == hosts.end()) hosts.push_back(origin);
  }
  return hosts;
}

// Paths are appended to these ("/media/user"), so a trailing slash would make
// "//media/user".
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

Config load_config(const std::filesystem::path& file) {
  Json object;
  try {
    object = read_json_file(file);
  } catch (const Json::parse_error& error) {
    // parse_error is a std::exception too, so its handler must stand first; otherwise bad syntax
    // would be reported as a file that cannot be read.
    throw ConfigError(platform::path_to_utf8(file) + " is not valid JSON: " + error.what());
  } catch (const std::exception&) {
    throw ConfigError("cannot read " + platform::path_to_utf8(file));
  }
  if (!object.is_object()) throw ConfigError(platform::path_to_utf8(file) + " must hold one JSON object");
  if (!object.contains("WORKER_URL")) {
    throw ConfigError(platform::path_to_utf8(file) + " lacks the required WORKER_URL");
  }

  Config config;
  // The key is known to be there by now, so the empty fallback is never used.
  config.worker_url = text_member(object, "WORKER_URL", "");
  config.version_check_url = text_member(object, "VERSION_CHECK_URL", config.version_check_url);
  config.app_version = text_member(object, "APP_VERSION", config.app_version);
  config.gopro_api_url = without_trailing_slashes(text_member(object, "GOPRO_API_URL", config.gopro_api_url));
  config.gopro_web_url = without_trailing_slashes(text_member(object, "GOPRO_WEB_URL", config.gopro_web_url));
  config.update_public_key = text_member(object, "UPDATE_PUBLIC_KEY", config.update_public_key);

  require_secure("WORKER_URL", config.worker_url, false);
  require_secure("VERSION_CHECK_URL", config.version_check_url, true);
  require_secure("GOPRO_API_URL", config.gopro_api_url, false);
  // This also checks GOPRO_WEB_URL, whose origin is taken even when the file lists no login hosts.
  config.gopro_login_hosts = login_hosts(object, config.gopro_web_url);
  return config;
}

}  // namespace brindlo
