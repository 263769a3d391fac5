#pragma once

// The whole back end (the real Api) against the simulated cloud over
// loopback HTTP, on the fakes of the OS: runs started, polled and cancelled
// the way the page does it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/api.h"
#include "tests/library/run_fixture.h"
#include "tests/support/bridge_harness.h"

namespace brindlo::testing {

class ApiRunTest : public ::testing::Test {
 protected:
  ApiRunTest() : options(quick_cloud(40, 1024, 4096, 9)) {
    folder = temp / "media";
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    api_.reset();
    if (cloud_) cloud_->stop();
  }

  devcloud::Server& cloud() {
    if (!cloud_) {
      cloud_ = std::make_unique<devcloud::Server>(options);
      cloud_->start();
    }
    return *cloud_;
  }

  // Signed in through the clipboard on first use.
  Api& api() {
    if (!api_) {
      Config config = test_config();
      config.gopro_api_url = cloud().base_url();
      Tuning tuning;
      tuning.timing.gopro_metadata_timeout = 2s;
      tuning.timing.archive_stall_limit = 1s;
      tuning.timing.gopro_retry_wait = 20ms;
      tuning.timing.clipboard_limit = 200ms;
      tuning.timing.close_save_limit = close_save_limit;
      tuning.timing.quit_run_limit = 2s;
      // One writer per folder here: a killed run's temporaries go at the next start.
      tuning.timing.leftover_age = 0s;
      api_ = std::make_unique<Api>(config, Paths{temp / "base", temp / "data"},
                                   Services{toolkit, desktop, os.credentials, os.protector, os.launcher}, tuning);
      api_->attach_main_window(window);
      toolkit.clipboard = cloud().valid_cookie();
      api_->get_clipboard_cookie();
      EXPECT_EQ(window->scripts().back(), "onAuthSuccess()");
    }
    return *api_;
  }

  Json request(const std::filesystem::path& target, const std::string& base, long long per_page, long long max_zips,
               long long retries = 2) const {
    return Json{{"download_path", target.string()},
                {"base_name", base},
                {"per_page", per_page},
                {"max_zips", max_zips},
                {"retries", retries}};
  }

  void run(const Json& request) {
    api().start_download(request);
    ASSERT_TRUE(api().wait_for_download_end(20s)) << "the run did not end in time";
  }

  std::string status(const std::string& key) {
    return api().get_latest_updates()["status"].value(key, std::string("<absent>"));
  }
  std::string found() { return status("FOUND_STATUS"); }
  std::string attempt() { return status("ATTEMPT_STATUS"); }

  std::uint64_t requests(devcloud::Endpoint e) { return cloud().request_count(e); }

  // How many archives of the folder hold each library item, by file name
  // (an entry's folder and a "(n)" the cloud added set aside). Archives in
  // `damaged` are left out; every other one must read through.
  std::map<std::string, int> copies(const std::filesystem::path& target, const std::set<std::string>& damaged = {}) {
    std::map<std::string, int> count;
    for (const auto& item : cloud().library().items()) count[item.filename] = 0;
    for (const auto& entry : std::filesystem::directory_iterator(target)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 12 || name.compare(name.size() - 12, 12, "_Brindlo.zip") != 0 || damaged.contains(name)) {
        continue;
      }
      const ZipContents zip = read_zip(entry.path());
      EXPECT_TRUE(zip.complete) << name;
      for (const auto& file : zip.names) ++count[library_name(file)];
    }
    return count;
  }

  // "100GOPRO/GX010001(1).MP4" -> "GX010001.MP4"
  static std::string library_name(std::string name) {
    name = name.substr(name.find_last_of('/') + 1);
    const auto open = name.rfind('(');
    const auto close = name.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) name.erase(open, close - open + 1);
    return name;
  }

  std::chrono::milliseconds close_save_limit{2000};
  devcloud::ServerOptions options;
  TempDir temp;
  std::filesystem::path folder;
  FakeToolkit toolkit;
  FakeDesktop desktop;
  FakeOs os;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();

 private:
  std::unique_ptr<devcloud::Server> cloud_;
  std::unique_ptr<Api> api_;
};

}  // namespace brindlo::testing
