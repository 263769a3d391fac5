#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http.h"
#include "platform/toolkit.h"
#include "shell/config.h"
#include "shell/json.h"
#include "shell/locked.h"
#include "shell/page.h"
#include "shell/status_board.h"

namespace brindlo {

class GoProPlus;
struct MediaItem;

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
  // What "today" is for the date filters.
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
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

// The e-mail as it may stand in a file name: every character but letters,
// digits, "_", "-" and "." becomes "_".
std::string safe_email(std::string_view email);

// The one host object. Its public methods are the bridge operations; each
// subsystem folder implements its own. Every shared field has its own lock (or
// is atomic); no lock is held across a request, a sleep or a page callback,
// and nothing takes two at once.
class Api {
 public:
  Api(Config config, Paths paths, Services services, Tuning tuning = {});
  // Stops a download run and waits for it. (The program itself never gets
  // here: it ends without waiting once its window closes.)
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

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

  // ---- account: settings and languages ----
  Json load_app_settings();
  void save_app_settings(const Json& settings);
  bool is_setup_complete() const;
  std::vector<std::string> get_available_languages() const;
  Json load_locale(const std::string& code) const;

  // The current account e-mail; empty when no account is signed in.
  std::string current_email() const;

  // ---- gopro: sign-in ----
  void get_clipboard_cookie();
  bool has_gopro_sign_in() const { return !cookie_string_.get().empty(); }

  // ---- library: catalogue and download run ----
  void start_download(const Json& request);
  void start_download_unauthenticated(const Json& request);
  void cancel_download();
  void refresh_media_list(const std::string& path);

  // ---- shell: status board ----
  void update_status(const std::string& key, std::string value) { status_state_.set(key, std::move(value)); }
  Json get_latest_updates() const { return Json::object({{"status", status_state_.snapshot()}}); }

 private:
  friend struct ApiTestAccess;  // lets suites set up state no operation sets yet
  void run_in_main_window(std::string script);
  std::pair<std::vector<MediaItem>, long long> _get_media_and_total_count(const GoProPlus& client, long long per_page,
                                                                          long long start_page,
                                                                          long long max_zips_to_scan,
                                                                          const Json& date_filter);
  long long _get_last_archive_num(const std::filesystem::path& folder, const std::string& base) const;
  void _download_worker();

  std::filesystem::path global_settings_file() const;
  std::optional<std::filesystem::path> user_settings_file(const std::string& email) const;

  const Config config_;
  const Paths paths_;
  Services services_;
  const Tuning tuning_;
  const net::HttpClient http_;
  Page page_;
  Locked<std::shared_ptr<platform::Window>> main_window_;
  std::mutex settings_files_mutex_;  // one read-modify-write of the settings files at a time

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
