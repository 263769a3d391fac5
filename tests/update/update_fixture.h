#pragma once

// The updater against the simulated update server over loopback HTTP, with
// keys made by minisign for each test and the real Linux launcher.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "platform/linux/launcher.h"
#include "shell/page.h"
#include "tests/support/cloud_options.h"
#include "tests/support/temp_dir.h"
#include "tools/devcloud/server.h"
#include "tools/devcloud/update_feed.h"
#include "update/updater.h"

namespace brindlo::testing {

using namespace std::chrono_literals;

// Runs a program with its arguments, no shell; fails the test unless it
// exits with 0 within a few seconds.
void run_program(const std::vector<std::string>& argv);

// A minisign key pair in a folder of its own, without a password.
struct SigningKey {
  explicit SigningKey(const std::filesystem::path& folder);
  // The .minisig text for content, signed now.
  std::string sign(const std::string& content, const std::string& trusted_comment = "Brindlo 2.0.0",
                   bool legacy = false) const;
  std::string public_key_text() const;  // the .pub file

  std::filesystem::path folder;
};

// Every page callback script, in order, and waits for the one a test needs.
class PageRecorder {
 public:
  Page page{[this](std::string script) { add(std::move(script)); }};

  std::vector<std::string> scripts() const;
  // The first script starting with `prefix`, once it comes (at most 20 s).
  std::optional<std::string> wait_for(const std::string& prefix) const;

 private:
  void add(std::string script);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> scripts_;
};

// The real launcher, counting what it is asked to start: a refused
// installer is one it was never asked about, known at once.
class CountingLauncher final : public platform::Launcher {
 public:
  void start(const platform::InputFile& program, const std::string& name) override {
    ++starts;
    real_->start(program, name);
  }
  std::atomic<int> starts{0};

 private:
  std::unique_ptr<platform::Launcher> real_ = platform::make_linux_launcher();
};

// An updater aimed at an in-process update server.
struct UpdateRig {
  explicit UpdateRig(std::string public_key = {});

  // A fresh updater with these settings; the previous one goes first.
  Updater& make_updater(std::string public_key);
  std::string url(const std::string& path) const { return server.base_url() + path; }
  std::filesystem::path marker() const { return work / "marker"; }
  // A shell script that writes its $0 to the marker file, whole.
  std::string installer_script() const;
  // A signature whose trusted comment names the version and file, as a
  // release is signed.
  std::string sign(const std::string& name, const std::string& content, const std::string& version = "2.0.0") const;
  // Serves installer `name` and its signature (none when empty), and offers
  // it in the feed as `version`, with the feed's members in `extra`; the
  // updater has read that feed when this returns.
  void publish(const std::string& name, const std::string& content, const std::string& signature,
               const std::string& version = "2.0.0", const Json& extra = Json::object());
  // Serves this feed and has the updater read it.
  void offer(const Json& feed);
  // Downloads url and waits for the outcome: the installer's path, or nothing.
  std::optional<std::string> download(const std::string& url);

  TempDir work;
  std::filesystem::path data = work / "data";
  std::filesystem::path temp = work / "tmp";
  devcloud::Server server{quick_cloud(1, 1024, 1024, 1)};
  net::HttpClient http;
  PageRecorder recorder;
  std::unique_ptr<CountingLauncher> launcher = std::make_unique<CountingLauncher>();
  std::atomic<int> closes{0};
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  SigningKey key{work / "keys"};
  std::unique_ptr<Updater> updater;
};

// Whether done() turns true within a few seconds.
bool eventually(const std::function<bool()>& done);

// Whether the marker file shows up within the limit.
bool appears(const std::filesystem::path& file, std::chrono::milliseconds limit);

// The callback of a download or start that failed, as the program runs it:
// the English text, then its key for the page.
inline std::string download_error(const std::string& text, const std::string& key,
                                  const Json& params = Json::object()) {
  return "onUpdateDownloadError(" + Json(text).dump() + ", " + Json{{"key", key}, {"params", params}}.dump() + ")";
}

}  // namespace brindlo::testing
