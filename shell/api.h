#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "net/http.h"
#include "platform/toolkit.h"
#include "shell/config.h"
#include "shell/json.h"
#include "shell/locked.h"
#include "shell/page.h"
#include "shell/status_board.h"

namespace brindlo {

struct Paths {
  std::filesystem::path base;  // BASE_PATH, the resources
  std::filesystem::path data;  // DATA_PATH
};

// Waits and time limits the program keeps. Tests pass shorter ones.
struct Timing {
  std::chrono::milliseconds gopro_metadata_timeout{15000};
  std::chrono::milliseconds archive_stall_limit{600000};  // no data for this long ends a transfer
  std::chrono::milliseconds gopro_retry_wait{5000};
  std::chrono::milliseconds clipboard_limit{5000};
};

struct Tuning {
  Timing timing;
  net::TrustOptions trust;  // tests trust certificates of their own
};

// The OS facilities the back end uses, each behind its platform interface.
struct Services {
  platform::Toolkit& toolkit;
  platform::Desktop& desktop;
};

// The one host object. Its public methods are the bridge operations; each
// subsystem folder implements its own. Every shared field has its own lock (or
// is atomic); no lock is held across a request, a sleep or a page callback,
// and nothing takes two at once.
class Api {
 public:
  Api(Config config, Paths paths, Services services, Tuning tuning = {});

  // The window every page callback goes to. Until it is attached callbacks
  // are dropped.
  void attach_main_window(std::shared_ptr<platform::Window> window);
  Page& page() { return page_; }

  const Config& config() const { return config_; }
  const Paths& paths() const { return paths_; }
  const Timing& timing() const { return tuning_.timing; }
  const net::HttpClient& http() const { return http_; }
  bool cancel_requested() const { return cancel_flag_.load(); }

  // ---- shell: desktop operations ----
  void drop_bone(const Json& number);
  std::optional<std::string> choose_folder();
  void open_download_folder(const std::string& path);
  void open_url(const std::string& url);
  std::string get_worker_url() const { return config_.worker_url; }
  std::string get_app_version() const { return config_.app_version; }

  // ---- gopro: sign-in ----
  void get_clipboard_cookie();
  bool has_gopro_sign_in() const { return !cookie_string_.get().empty(); }

  // ---- shell: status board ----
  void update_status(const std::string& key, std::string value) { status_state_.set(key, std::move(value)); }
  Json get_latest_updates() const { return Json::object({{"status", status_state_.snapshot()}}); }

  // Asks running work to stop; used when the program ends.
  void signal_cancel() { cancel_flag_.store(true); }

 private:
  void run_in_main_window(std::string script);

  const Config config_;
  const Paths paths_;
  Services services_;
  const Tuning tuning_;
  const net::HttpClient http_;
  Page page_;
  Locked<std::shared_ptr<platform::Window>> main_window_;

  // Shared state, each field guarded on its own.
  Locked<std::string> cookie_string_;  // the held GoPro sign-in; a secret
  Locked<Json> settings_{Json::object()};
  Locked<Json> user_session_{Json::object()};
  std::atomic<bool> cancel_flag_{false};
  StatusBoard status_state_;
  struct DownloadThread {
    std::mutex mutex;
    std::thread thread;
    bool running = false;
  } download_thread_;
};

}  // namespace brindlo
