#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/locked.h"
#include "net/http.h"
#include "platform/launcher.h"
#include "update/installer.h"
#include "update/update_page.h"
#include "update/update_timing.h"

namespace brindlo {

inline constexpr int UPDATE_CHECK_INTERVAL_DAYS = 7;

// What the program is and whom it trusts, from config.json.
struct UpdateSettings {
  std::string version_check_url;  // VERSION_CHECK_URL; empty: no checks
  std::string app_version;        // APP_VERSION
  std::string public_key;         // UPDATE_PUBLIC_KEY; empty: every installer is refused
};

// What the updater is handed.
struct UpdateEnvironment {
  const net::HttpClient& http;
  UpdatePage& page;
  platform::Launcher& launcher;
  // Asks to close the main window as the user's close does: the page saves
  // first, and during a download run asks the user. The window closes
  // through start_pending_install.
  std::function<void()> request_close;
  std::function<bool()> running;      // whether a download run is going
  std::filesystem::path data_folder;  // holds last_update_check.json
  std::filesystem::path temp_folder;  // installers go into private folders inside it
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

// The self-update: the version check and its weekly rhythm, the installer
// download, and the checked hand-off to the installer. The three public
// operations are bridge operations, callable from any thread but the UI
// thread; the workers run on threads the updater owns and joins, and run page
// callbacks from there.
class Updater {
 public:
  Updater(UpdateSettings settings, UpdateEnvironment environment, UpdateTiming timing = {});
  // Ends a running download and waits for the workers.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void check_for_updates(bool force = false);
  void download_update(const std::string& download_url);
  // Checks an installer this updater downloaded, once: its signature must
  // hold for the open file and name the offered version. Then the program
  // closes as the user's close does, and the installer starts just before
  // the window goes (start_pending_install).
  void install_update(const std::string& installer_path);

  // Just before the main window closes: starts the installer install_update
  // checked, if any. One checked during a download run starts only with a
  // close that stops a run (the user's answer to that question). False when
  // it could not be started: the page is told, and the window should stay.
  bool start_pending_install(bool stopping_run);

  // Whether `latest` is a newer dotted version than `current`.
  static bool _compare_versions(std::string_view current, std::string_view latest);

 private:
  bool _should_check_for_updates() const;
  void _save_update_check_time() const;
  void _check_for_updates_worker();
  void start_worker(std::function<void()> work);
  std::filesystem::path check_file() const;

  const UpdateSettings settings_;
  UpdateEnvironment environment_;
  const UpdateTiming timing_;
  std::atomic<bool> stopping_{false};
  // What the feed offered with each download URL.
  Locked<std::map<std::string, InstallerOffer>> offers_;
  Installer installer_;
  struct Pending {
    std::unique_ptr<CheckedInstaller> installer;
    bool during_run = false;
  };
  Locked<Pending> pending_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct Workers {
    std::mutex mutex;
    std::vector<Worker> running;
  } workers_;
};

// The update check file's time: local time as YYYY-MM-DDTHH:MM:SS, with
// ".ffffff" when the microseconds are not zero.
std::string format_check_time(std::chrono::system_clock::time_point time);

}  // namespace brindlo
