/*
 * Builds both sides of a download test on demand and reads back what they did. Asking for the app
 * starts the simulated cloud first, because the app needs its address and its cookie, and then
 * signs in through the clipboard. From there a run talks to the cloud over HTTP, its scripts land
 * in the fake window and its texts on the status board. The cloud reports each access-log line
 * into a list guarded by a mutex, from which the searches are read. Teardown goes the other way:
 * app first, then cloud.
 */
#include "tests/library/run_fixture.h"

#include <zip.h>

#include <csignal>
#include <regex>
#include <thread>

#include "net/http.h"

namespace brindlo::testing {
namespace {

constexpr auto kRunLimit = 20s;

// What the program does once in main; a server writing to a client that has
// gone must not end the test process.
class NetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    net::global_init();
#ifndef _WIN32
    // By default SIGPIPE ends the process; when it is ignored, the write fails with an error
    // instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
  }
};

// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of it, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

// Short limits let tests of stalls and retries finish quickly. Members not set here keep their
// defaults.
Timing short_timing(std::function<std::chrono::system_clock::time_point()> clock) {
  Timing timing;
  timing.gopro_metadata_timeout = 2s;
  timing.archive_stall_limit = 1s;
  timing.gopro_retry_wait = 20ms;
  timing.clipboard_limit = 200ms;
  timing.clock = std::move(clock);
  return timing;
}

// "per_page=100&page=2" out of "GET /media/search?...&page=2&... 200".
std::string query_value(const std::string& line, const std::string& key) {
  // The leading [?&] keeps "page" from matching inside "per_page". The key goes into the pattern
  // unescaped, so it must hold no regex characters.
  const std::regex pattern("[?&]" + key + "=([0-9]+)");
  std::smatch match;
  return std::regex_search(line, match, pattern) ? match[1].str() : "?";
}

}  // namespace

// The window is declared before the page, so it exists when the page's callback is set up. Session
// and downloads each get their own copy of the clock function.
RunApp::RunApp(const std::string& api_url, const std::filesystem::path&,
               std::function<std::chrono::system_clock::time_point()> clock)
    : page([this](std::string script) { window->eval(std::move(script), {}); }),
      session(toolkit, page, http, api_url, short_timing(clock)),
      downloads(
          session, page, status_board, http, api_url, short_timing(clock),
          [this] {
            // The member is looked up at call time, so a test can set it after construction;
            // calling an empty std::function would throw.
            if (between_check_and_claim) between_check_and_claim();
          },
          [this] {
            if (before_thread) before_thread();
          }) {}

void RunApp::sign_in(const std::string& cookie) {
  toolkit.clipboard = cookie;
  session.get_clipboard_cookie();
  ASSERT_TRUE(session.has_sign_in());
  const auto shown = scripts();
  ASSERT_FALSE(shown.empty());
  ASSERT_EQ(shown.back(), "onAuthSuccess()");
}

void RunApp::run(const Json& request) {
  downloads.start_download(request);
  wait_for_end();
}

// The limit turns a run that hangs into a test failure.
void RunApp::wait_for_end() { ASSERT_TRUE(downloads.wait_for_end(kRunLimit)) << "the run did not end in time"; }

std::string RunApp::status(const std::string& key) const {
  // A missing key reads as "<absent>", which tells it apart from an empty text.
  return status_board.snapshot().value(key, std::string("<absent>"));
}

std::vector<std::string> RunApp::bones() const {
  std::vector<std::string> calls;
  for (const auto& script : scripts()) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (script.rfind("dropBone(", 0) == 0) calls.push_back(script);
  }
  return calls;
}

std::vector<std::string> opening_totals(const std::vector<std::string>& scripts) {
  // Captures the third argument, and only when the other three are zero: updateProgressBar(0,
  // "0.00", "12.50", "0.00") gives 12.50.
  static const std::regex shape(R"re(^updateProgressBar\(0, "0\.00", "([^"]*)", "0\.00"\)$)re");
  std::vector<std::string> totals;
  for (const auto& script : scripts) {
    std::smatch match;
    if (std::regex_match(script, match, shape)) totals.push_back(match[1]);
  }
  return totals;
}

std::chrono::system_clock::time_point at(std::chrono::sys_days day, std::chrono::seconds time) {
  // The day counts from midnight UTC, so a time of 9h gives 09:00 UTC.
  return std::chrono::system_clock::time_point(day) + time;
}

RunTest::RunTest()
    : options(quick_cloud(30, 16 * 1024, 64 * 1024, 5)),
      now_(std::chrono::system_clock::now().time_since_epoch().count()) {
  folder = make_folder("media");
}

void RunTest::TearDown() {
  // Destroying the app ends a run still going while the cloud can still answer it. Either pointer
  // is null when the test never asked for that part.
  app_.reset();
  if (cloud_) cloud_->stop();
}

devcloud::Server& RunTest::cloud() {
  if (!cloud_) {
    // Has to be set before the server is built from the options. The lock and the list are
    // declared before cloud_, so they outlive it.
    options.access_log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      access_log_.push_back(line);
    };
    cloud_ = std::make_unique<devcloud::Server>(options);
    cloud_->start();
  }
  return *cloud_;
}

RunApp& RunTest::app() {
  if (!app_) {
    // Reads now_ on every call, so set_today also moves the clock of an app that already exists.
    app_ = std::make_unique<RunApp>(cloud().base_url(), temp.path(), [this] {
      return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
    });
    app_->sign_in(cloud().valid_cookie());
  }
  return *app_;
}

std::unique_ptr<RunApp> RunTest::signed_out_app() {
  // Uses the real clock, so set_today has no effect on this app.
  return std::make_unique<RunApp>(cloud().base_url(), temp.path(), std::chrono::system_clock::now);
}

Json RunTest::request(const std::filesystem::path& target, const std::string& base, long long per_page,
                      long long max_zips, long long retries) const {
  return Json{{"download_path", target.string()},
              {"base_name", base},
              {"per_page", per_page},
              {"max_zips", max_zips},
              {"retries", retries}};
}

std::filesystem::path RunTest::make_folder(const std::string& name) const {
  const auto path = temp.path() / name;
  std::filesystem::create_directories(path);
  return path;
}

std::vector<std::string> RunTest::searches() const {
  std::lock_guard lock(log_mutex_);
  std::vector<std::string> found;
  for (const auto& line : access_log_) {
    if (line.find(" /media/search") == std::string::npos) continue;
    // A line with per_page=100 and page=2 becomes "100/2"; a parameter that is absent or not a
    // number shows as "?".
    found.push_back(query_value(line, "per_page") + "/" + query_value(line, "page"));
  }
  return found;
}

std::vector<std::string> RunTest::filenames(std::size_t from, std::size_t to) {
  const auto& items = cloud().library().items();
  std::vector<std::string> names;
  // A range past the end is cut short: 20 to 40 in a library of 30 gives 10 names.
  for (std::size_t i = from; i < to && i < items.size(); ++i) names.push_back(items[i].filename);
  return names;
}

void RunTest::write_cache(const std::filesystem::path& target,
                          const std::vector<std::pair<std::size_t, std::string>>& items_and_times) {
  const auto& items = cloud().library().items();
  Json media = Json::array();
  for (const auto& [index, time] : items_and_times) {
    // at() throws for an index outside the library, so a wrong index stops the test.
    const auto& item = items.at(index);
    Json entry{{"id", item.id}, {"file_size", item.size}, {"filename", item.filename}};
    if (!time.empty()) entry["captured_at"] = time;
    media.push_back(entry);
  }
  write_text(target / "gopro_media_cache.json", Json{{"total_items", media.size()}, {"media", media}}.dump());
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Subfolders are not entered; they appear under their name as "<folder>".
    contents[entry.path().filename().string()] = entry.is_regular_file() ? read_text(entry.path()) : "<folder>";
  }
  return contents;
}

}  // namespace brindlo::testing
