#pragma once

// Download runs against the simulated cloud over loopback HTTP: a run built on
// the fakes, signed in through the clipboard, and readers for what a run
// leaves in its folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "gopro/gopro_session.h"
#include "library/download_run.h"
#include "net/http.h"
#include "shell/page.h"
#include "shell/status_board.h"
#include "shell/timing.h"
#include "tests/support/cloud_options.h"
#include "tests/support/fakes.h"
#include "tests/support/megabytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"
#include "tools/devcloud/server.h"

namespace brindlo {

namespace testing {

using namespace std::chrono_literals;

// Release builds point to no log.
inline const std::string kCritical = critical_error_text().text;
inline constexpr const char* kNoMedia = "No new media found.";
inline constexpr const char* kIdle = "...";

// Polls until the condition holds or the limit passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A download run aimed at one cloud, with a recording main window.
class RunApp {
 public:
  RunApp(const std::string& api_url, const std::filesystem::path& root,
         std::function<std::chrono::system_clock::time_point()> clock);
  RunApp(const RunApp&) = delete;
  RunApp& operator=(const RunApp&) = delete;

  // Through the real path: the clipboard, then validation with the cloud.
  void sign_in(const std::string& cookie);

  // Starts a run and waits for it to end. A test fails when it does not end in time.
  void run(const Json& request);
  void wait_for_end();

  std::string status(const std::string& key) const;
  std::string found() const { return status("FOUND_STATUS"); }
  std::string attempt() const { return status("ATTEMPT_STATUS"); }
  std::string zip_name() const { return status("ZIP_NAME_STATUS"); }

  std::vector<std::string> scripts() const { return window->scripts(); }
  // The dropBone calls among the scripts, in order.
  std::vector<std::string> bones() const;

  // Runs inside start_download between its check for a running run and its
  // claim of the start. Set it before any start.
  std::function<void()> between_check_and_claim;
  // Runs after the claim, before the board's reset and the run's thread.
  std::function<void()> before_thread;

  FakeToolkit toolkit;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  Page page;
  StatusBoard status_board;
  net::HttpClient http;
  GoProSession session;
  DownloadRun downloads;  // last, so a run still going ends before the parts it uses
};

// The totals of updateProgressBar(0, ...) calls, which open each archive.
std::vector<std::string> opening_totals(const std::vector<std::string>& scripts);

// A timestamp as a clock reading.
std::chrono::system_clock::time_point at(std::chrono::sys_days day, std::chrono::seconds time = {});

class RunTest : public ::testing::Test {
 protected:
  RunTest();
  void TearDown() override;

  // The cloud, started on first use; tests change `options` before that.
  devcloud::Server& cloud();
  // The signed-in run, made on first use.
  RunApp& app();
  // Another run on the same cloud, never signed in.
  std::unique_ptr<RunApp> signed_out_app();

  // A download request with the given folder; members as the page sends them.
  Json request(const std::filesystem::path& target, const std::string& base, long long per_page, long long max_zips,
               long long retries = 2) const;
  // A folder under the test's temporary folder, created.
  std::filesystem::path make_folder(const std::string& name) const;

  // The searches the cloud got, as "per_page/page", in order.
  std::vector<std::string> searches() const;
  std::uint64_t zip_requests() { return cloud().request_count(devcloud::Endpoint::media_zip); }

  // Library filenames of items [from, to), in listing order.
  std::vector<std::string> filenames(std::size_t from, std::size_t to);
  // The cache a run reads, built from library items with chosen capture times
  // (an empty time leaves the member out).
  void write_cache(const std::filesystem::path& target,
                   const std::vector<std::pair<std::size_t, std::string>>& items_and_times);

  void set_today(std::chrono::system_clock::time_point now) { now_.store(now.time_since_epoch().count()); }

  devcloud::ServerOptions options;
  TempDir temp;
  std::filesystem::path folder;  // the default download folder

 private:
  mutable std::mutex log_mutex_;
  std::vector<std::string> access_log_;
  std::atomic<std::chrono::system_clock::rep> now_;
  std::unique_ptr<devcloud::Server> cloud_;
  std::unique_ptr<RunApp> app_;
};

// Every file in a folder with its content.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder);

}  // namespace testing
}  // namespace brindlo
