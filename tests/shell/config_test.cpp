/*
 * Checks how a JSON config file becomes a `Config`: defaults, URL clean-up, which URLs are
 * accepted, and the list of login hosts. Each case writes its text to config.json in a temporary
 * folder and loads it through `load_config`, so parsing and validation run together. Refusals are
 * expected as `ConfigError`. Most cases carry a valid WORKER_URL, because without one the load
 * fails whatever the other members hold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "shell/config.h"
#include "tests/support/temp_dir.h"

namespace brindlo {
namespace {

using testing::TempDir;
using testing::write_text;

class ConfigTest : public ::testing::Test {
 protected:
  // Each call writes to the same path, so a test can load many variants in turn.
  Config load(const std::string& text) {
    write_text(file(), text);
    return load_config(file());
  }
  Config load(const Json& value) { return load(value.dump()); }
  std::filesystem::path file() const { return dir_ / "config.json"; }

 private:
  // GoogleTest builds a new fixture for each test, so every test starts in its own folder with no
  // config.json.
  TempDir dir_;
};

TEST_F(ConfigTest, DefaultsFillWhatIsLeftOut) {
  const Config config = load(Json::object({{"WORKER_URL", "https://worker.example.net/"}}));
  EXPECT_EQ(config.worker_url, "https://worker.example.net/");
  EXPECT_EQ(config.version_check_url, "");
  EXPECT_EQ(config.app_version, "1.0.0");
  EXPECT_EQ(config.gopro_api_url, "https://api.gopro.com");
  EXPECT_EQ(config.gopro_web_url, "https://gopro.com");
  EXPECT_EQ(config.update_public_key, "");
}

TEST_F(ConfigTest, EveryMemberIsRead) {
  // UNKNOWN_KEY shows that a member the loader does not know is no reason to refuse the file.
  const Config config = load(Json::object({{"WORKER_URL", "https://w.example/"},
                                           {"VERSION_CHECK_URL", "https://v.example/latest.json"},
                                           {"APP_VERSION", "2.3.4"},
                                           {"GOPRO_API_URL", "http://127.0.0.1:8123"},
                                           {"GOPRO_WEB_URL", "http://localhost:8124"},
                                           {"UPDATE_PUBLIC_KEY", "untrusted comment: k\nRWQkey\n"},
                                           {"UNKNOWN_KEY", 5}}));
  EXPECT_EQ(config.version_check_url, "https://v.example/latest.json");
  EXPECT_EQ(config.app_version, "2.3.4");
  EXPECT_EQ(config.gopro_api_url, "http://127.0.0.1:8123");
  EXPECT_EQ(config.gopro_web_url, "http://localhost:8124");
  EXPECT_EQ(config.update_public_key, "untrusted comment: k\nRWQkey\n");
}

TEST_F(ConfigTest, TheGoProUrlsLoseTheirTrailingSlashes) {
  for (const auto& [given, kept] :
       std::vector<std::pair<std::string, std::string>>{{"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
                                                        {"https://api.example.test//", "https://api.example.test"},
                                                        {"https://api.example.test/v1/", "https://api.example.test/v1"},
                                                        {"https://api.example.test", "https://api.example.test"}}) {
    const Config config =
        load(Json::object({{"WORKER_URL", "https://w.example/"}, {"GOPRO_API_URL", given}, {"GOPRO_WEB_URL", given}}));
    EXPECT_EQ(config.gopro_api_url, kept) << given;
    EXPECT_EQ(config.gopro_web_url, kept) << given;
  }
  // With its slash removed, "/" leaves no URL at all, so the load must fail rather than fall back
  // to the default.
  EXPECT_THROW(load(Json::object({{"WORKER_URL", "https://w.example/"}, {"GOPRO_API_URL", "/"}})), ConfigError);
}

TEST_F(ConfigTest, UnusableFilesAreConfigErrors) {
  // Must run before the first `load` in this test, which would create the file.
  EXPECT_THROW(load_config(file()), ConfigError) << "missing file";
  // In order: text that is not JSON, JSON that is not an object, a WORKER_URL that is absent,
  // null, a number or empty, and optional members of the wrong type.
  for (const char* text :
       {"", "{", "not json", "[1, 2]", "\"https://w.example/\"", "null", "{}",
        R"({"VERSION_CHECK_URL": "https://v.example/"})", R"({"WORKER_URL": null})", R"({"WORKER_URL": 5})",
        R"({"WORKER_URL": ""})", R"({"WORKER_URL": "https://w.example/", "APP_VERSION": 2})",
        R"({"WORKER_URL": "https://w.example/", "UPDATE_PUBLIC_KEY": ["RWQ"]})"}) {
    // The explicit std::string picks the text overload; a bare `const char*` converts to `Json`
    // just as well and the call would be ambiguous.
    EXPECT_THROW(load(std::string(text)), ConfigError) << text;
  }
}

TEST_F(ConfigTest, PlainHttpOnlyForThisMachine) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://example.com/", true},
      {"HTTPS://Example.COM/x", true},
      {"http://127.0.0.1:8080/", true},
      {"http://127.4.5.6/", true},
      {"http://localhost/", true},
      {"http://LOCALHOST:9/", true},
      {"http://[::1]:8080/", true},
      {"http://example.com/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.1@example.com/", false},
      {"http://[::2]/", false},
      {"ftp://example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"ws://localhost/", false},
      {"example.com", false},
      {"https://", false},
      {"https://exa mple.com/", false},
  };
  for (const char* key : {"WORKER_URL", "VERSION_CHECK_URL", "GOPRO_API_URL", "GOPRO_WEB_URL"}) {
    for (const Case& c : cases) {
      Json value = Json::object({{"WORKER_URL", "https://w.example/"}});
      // Replaces the valid WORKER_URL when that is the key under test; otherwise the URL is added
      // beside it, so only this value decides the outcome.
      value[key] = c.url;
      SCOPED_TRACE(std::string(key) + " = " + c.url);
      if (c.accepted) {
        EXPECT_NO_THROW(load(value));
      } else {
        EXPECT_THROW(load(value), ConfigError);
      }
    }
  }
}

// Hosts are kept as origins: lower-case scheme and host, an explicit port, no path. The web URL's
// origin comes first, followed by the listed ones.
TEST_F(ConfigTest, TheLoginWindowsHostsAreGoProsOriginAndTheListedOnes) {
  EXPECT_EQ(load(Json::object({{"WORKER_URL", "https://w.example/"}})).gopro_login_hosts,
            std::vector<std::string>{"https://gopro.com:443"});
  const Config config = load(Json::object(
      {{"WORKER_URL", "https://w.example/"},
       {"GOPRO_WEB_URL", "https://GoPro.example/x/"},
       {"GOPRO_LOGIN_HOSTS", Json::array({"id.example.net", "https://sso.example:8443/a", "https://gopro.example"})}}));
  EXPECT_EQ(config.gopro_login_hosts,
            (std::vector<std::string>{"https://gopro.example:443", "https://id.example.net:443",
                                      "https://sso.example:8443"}));
  // The password may go there: https, or this machine in a test build.
  EXPECT_EQ(load(Json::object({{"WORKER_URL", "https://w.example/"},
                               {"GOPRO_LOGIN_HOSTS", Json::array({"http://127.0.0.1:8080"})}}))
                .gopro_login_hosts.back(),
            "http://127.0.0.1:8080");
  // Refused here: a string in place of the array, an entry that is not a string, plain http to
  // another machine, a different scheme, and a URL without a host.
  for (const Json& hosts : {Json("id.example.net"), Json::array({5}), Json::array({"http://id.example.net"}),
                            Json::array({"ftp://id.example.net"}), Json::array({"https://"})}) {
    EXPECT_THROW(load(Json::object({{"WORKER_URL", "https://w.example/"}, {"GOPRO_LOGIN_HOSTS", hosts}})), ConfigError)
        << hosts.dump();
  }
}

// An empty version check URL loads the same as one left out. For the other URLs, an empty string
// is an error and does not bring back the default.
TEST_F(ConfigTest, OnlyTheVersionCheckMayBeEmpty) {
  EXPECT_EQ(load(Json::object({{"WORKER_URL", "https://w.example/"}, {"VERSION_CHECK_URL", ""}})).version_check_url,
            "");
  for (const char* key : {"WORKER_URL", "GOPRO_API_URL", "GOPRO_WEB_URL"}) {
    Json value = Json::object({{"WORKER_URL", "https://w.example/"}});
    value[key] = "";
    EXPECT_THROW(load(value), ConfigError) << key;
  }
}

}  // namespace
}  // namespace brindlo
