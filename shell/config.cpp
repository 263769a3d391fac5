#include "shell/config.h"

#include "core/json.h"
#include "net/url.h"

namespace brindlo {
namespace {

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
    throw ConfigError(file.string() + " is not valid JSON: " + error.what());
  } catch (const std::exception&) {
    throw ConfigError("cannot read " + file.string());
  }
  if (!object.is_object()) throw ConfigError(file.string() + " must hold one JSON object");
  if (!object.contains("WORKER_URL")) throw ConfigError(file.string() + " lacks the required WORKER_URL");

  Config config;
  config.worker_url = text_member(object, "WORKER_URL", "");
  config.version_check_url = text_member(object, "VERSION_CHECK_URL", config.version_check_url);
  config.app_version = text_member(object, "APP_VERSION", config.app_version);
  config.gopro_api_url = without_trailing_slashes(text_member(object, "GOPRO_API_URL", config.gopro_api_url));
  config.gopro_web_url = without_trailing_slashes(text_member(object, "GOPRO_WEB_URL", config.gopro_web_url));
  config.update_public_key = text_member(object, "UPDATE_PUBLIC_KEY", config.update_public_key);

  require_secure("WORKER_URL", config.worker_url, false);
  require_secure("VERSION_CHECK_URL", config.version_check_url, true);
  require_secure("GOPRO_API_URL", config.gopro_api_url, false);
  require_secure("GOPRO_WEB_URL", config.gopro_web_url, false);
  return config;
}

}  // namespace brindlo
