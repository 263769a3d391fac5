/*
 * Runs one simulated cloud per test with a client that is built on first use, and turns what they
 * produce into values a test can compare. The server starts first because the client needs its
 * base URL, and the client is destroyed before the server stops. Expected names and archive sizes
 * are worked out from the server's own library, so tests need no fixed figures.
 */
#include "tests/gopro/cloud_fixture.h"

#include <zip.h>

#include <regex>
#include <stdexcept>

#include "tools/devcloud/zip_stream.h"

namespace brindlo::testing {

Tuning short_tuning() {
  Tuning tuning;
  tuning.timing.gopro_metadata_timeout = 2s;
  tuning.timing.archive_stall_limit = 1s;
  tuning.timing.gopro_retry_wait = 50ms;
  tuning.timing.clipboard_limit = 200ms;
  return tuning;
}

devcloud::ServerOptions cloud_options() { return quick_cloud(40, 64 * 1024, 512 * 1024, 11); }

// Members are initialised in the order the header declares them, so window exists before page, and
// toolkit, page and http before the session that is given them. The lambda captures this, which
// ties the page to this one object.
CloudApp::CloudApp(const std::string& api_url, Tuning tuning)
    : page([this](std::string script) { window->eval(std::move(script), {}); }),
      http(tuning.trust),
      session(toolkit, page, http, api_url, tuning.timing) {}

std::string CloudApp::attempt_status() const { return status_board.snapshot().value("ATTEMPT_STATUS", std::string()); }

std::vector<ProgressCall> progress_calls(const std::vector<std::string>& scripts) {
  static const std::regex shape(R"re(^updateProgressBar\(([-+.0-9eE]+), "([^"]*)", "([^"]*)", "([^"]*)"\)$)re");
  std::vector<ProgressCall> calls;
  for (const auto& script : scripts) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (script.rfind("updateProgressBar(", 0) != 0) continue;
    std::smatch match;
    if (!std::regex_match(script, match, shape)) {
      ADD_FAILURE() << "malformed progress callback: " << script;
      continue;
    }
    calls.push_back({std::stod(match[1]), match[2], match[3], match[4]});
  }
  return calls;
}

std::string token_of(const std::string& cookie) {
  const std::string key = "gp_access_token=";
  const auto start = cookie.find(key);
  if (start == std::string::npos) throw std::runtime_error("no gp_access_token in the cookie");
  const auto from = start + key.size();
  // When no semicolon follows, the count is huge and substr stops at the end of the string: "a=1;
  // gp_access_token=xyz" gives from = 21 and returns "xyz".
  return cookie.substr(from, cookie.find(';', from) - from);
}

void CloudTest::SetUp() {
  cloud_ = std::make_unique<devcloud::Server>(options());
  cloud_->start();
}

void CloudTest::TearDown() {
  app_.reset();
  cloud_->stop();
}

CloudApp& CloudTest::app() {
  if (!app_) app_ = std::make_unique<CloudApp>(cloud_->base_url());
  return *app_;
}

std::vector<std::string> CloudTest::ids_for(std::uint64_t min_bytes) const {
  std::vector<std::string> ids;
  std::uint64_t total = 0;
  for (const auto& item : cloud_->library().items()) {
    // Tested before an item is added, so the last one may overshoot: a minimum of 1 gives a single
    // item of any size above zero, and a minimum of 0 gives none.
    if (total >= min_bytes) break;
    ids.push_back(item.id);
    total += item.size;
  }
  return ids;
}

std::vector<std::string> CloudTest::filenames(const std::vector<std::string>& ids) const {
  std::vector<std::string> names;
  for (const auto& id : ids) names.push_back(cloud_->library().find(id)->filename);
  return names;
}

std::uint64_t CloudTest::archive_size(const std::vector<std::string>& ids) const {
  std::vector<devcloud::ZipFile> files;
  for (const auto& id : ids) {
    const devcloud::MediaItem* item = cloud_->library().find(id);
    files.push_back({item->filename, item->size, item->phase, item->captured_at});
  }
  return devcloud::ZipStream(files).size();
}

}  // namespace brindlo::testing
