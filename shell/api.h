#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/settings.h"
#include "core/json.h"
#include "core/locked.h"
#include "core/paths.h"
#include "gopro/gopro_session.h"
#include "gopro/gopro_sign_in.h"
#include "library/download_run.h"
#include "library/folder_check_task.h"
#include "net/http.h"
#include "platform/launcher.h"
#include "platform/secrets.h"
#include "platform/toolkit.h"
#include "shell/backup_schedule.h"
#include "shell/closing.h"
#include "shell/config.h"
#include "shell/desktop_operations.h"
#include "shell/folder_run_lock.h"
#include "shell/page.h"
#include "shell/status_board.h"
#include "shell/timing.h"
#include "update/updater.h"

namespace brindlo {

// The main window's title; during a run the page puts the percentage first.
inline constexpr const char* kWindowTitle = "Brindlo! - GoPro Downloader";

// The OS facilities the back end uses, each behind its platform interface.
struct Services {
  platform::Toolkit& toolkit;
  platform::Desktop& desktop;
  platform::CredentialStore& credentials;  // stored GoPro credentials
  platform::SecretProtector& protector;    // secrets at rest
  platform::Launcher& launcher;            // starts a checked installer
  // Where page callbacks go; none: the main window. The command line's
  // reports to the terminal.
  Page* page = nullptr;
  // Writes the OS timer of automatic backups; none: they cannot be turned on.
  platform::Scheduler* scheduler = nullptr;
};

// The one host object. Its public methods are the bridge operations; each
// forwards to the subsystem object that owns the state behind it. A new
// subsystem is one member here, one line in the constructor and its entries
// in shell/operations.cpp.
class Api {
 public:
  Api(Config config, Paths paths, Services services, Tuning tuning = {});
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // The window every page callback goes to. Until it is attached callbacks
  // are dropped.
  void attach_main_window(std::shared_ptr<platform::Window> window);
  Page& page() { return page_; }
  const Config& config() const { return config_; }

  // ---- shell: desktop operations (shell/desktop_operations.cpp) ----
  void drop_bone(const Json& number) { desktop_.drop_bone(number); }
  std::optional<std::string> choose_folder(const std::string& start = {}) { return desktop_.choose_folder(start); }
  bool open_download_folder(const std::string& path) { return desktop_.open_download_folder(path); }
  void show_notification(const std::string& title, const std::string& body) { desktop_.show_notification(title, body); }
  void open_url(const std::string& url) { desktop_.open_url(url); }
  // "42 % – " before the window's title for a whole number 0 to 100; the
  // title alone for anything else (null: no run).
  void show_title_progress(const Json& percent);
  // Whether archives can go into the folder (shell/folder_access.cpp).
  Json folder_access(const std::string& path) const;
  // What the folder holds, from its record (shell/folder_contents.cpp).
  Json folder_contents(const std::string& path) const;
  std::string get_worker_url() const { return config_.worker_url; }
  std::string get_app_version() const { return config_.app_version; }
  // A build with a version feed and an update key; any other offers no update.
  bool updates_itself() const { return !config_.version_check_url.empty() && !config_.update_public_key.empty(); }

  // ---- account: settings and languages (account/settings.cpp) ----
  Json load_app_settings() { return settings_.load_app_settings(); }
  void save_app_settings(const Json& settings) { settings_.save_app_settings(settings); }
  bool is_setup_complete() const { return settings_.is_setup_complete(); }
  std::vector<std::string> get_available_languages() const { return settings_.get_available_languages(); }
  Json load_locale(const std::string& code) const { return settings_.load_locale(code); }
  std::string get_system_language() const { return settings_.get_system_language(); }

  // ---- account: the account service and the start-up sequence (account/account.cpp) ----
  void js_is_ready() { account_.js_is_ready(); }
  void login(const std::string& email, const std::string& password, bool remember_me) {
    account_.login(email, password, remember_me);
  }
  void signup(const std::string& email, const std::string& password, const std::string& first_name,
              const std::string& last_name, const std::string& company_name) {
    account_.signup(email, password, first_name, last_name, company_name);
  }
  void verify_email(const std::string& email, const std::string& code) { account_.verify_email(email, code); }
  void resend_verification(const std::string& email) { account_.resend_verification(email); }
  void forgot_password(const std::string& email) { account_.forgot_password(email); }
  // Signing out turns automatic backups off: they run as this account.
  void logout() {
    schedule_.turn_off();
    account_.logout();
  }

  // The current account e-mail; empty when no account is signed in. It names
  // the settings file, the GoPro session file and the stored GoPro credentials.
  std::string current_email() const { return account_.current_email(); }

  // ---- gopro: sign-in (gopro/clipboard_cookie.cpp, gopro/gopro_sign_in.cpp) ----
  void get_clipboard_cookie() { gopro_.get_clipboard_cookie(); }
  void login_gopro_native(bool remember_me) { sign_in_.login_gopro_native(remember_me); }
  bool save_gopro_creds(const std::string& email, const std::string& password) {
    return sign_in_.save_gopro_creds(email, password);
  }
  std::string get_saved_gopro_email() { return sign_in_.get_saved_gopro_email(); }
  bool has_gopro_sign_in() const { return gopro_.has_sign_in(); }
  // The held sign-in becomes the account's remembered one, sealed.
  bool remember_gopro_sign_in() { return sign_in_.remember_session(gopro_.cookie_string()); }

  // ---- update: version check and installer hand-off (update/updater.cpp) ----
  void check_for_updates(bool force) { updater_.check_for_updates(force); }
  void download_update(const std::string& download_url) { updater_.download_update(download_url); }
  void install_update(const std::string& installer_path) { updater_.install_update(installer_path); }

  // ---- library: download run and catalogue (library/download_run.cpp, library/media_cache.cpp) ----
  // A folder that cannot take archives is named before any run starts.
  void start_download(const Json& request);
  void start_download_unauthenticated(const Json& request) { run_.start_download_unauthenticated(request); }
  void cancel_download() { run_.cancel_download(); }
  void refresh_media_list(const std::string& path) { run_.refresh_media_list(path); }
  Json preview_download(const Json& request) const { return run_.preview_download(request); }
  // What a folder's archives hold against its media list (library/folder_check_task.cpp).
  void check_folder(const std::string& path) { folder_check_.check_folder(path); }
  void cancel_folder_check() { folder_check_.cancel_folder_check(); }
  bool wait_for_folder_check_end(std::chrono::milliseconds limit) { return folder_check_.wait_for_end(limit); }
  // The folder's media list for a check of the command line: its cache, or
  // else the library listed and cached as a run lists it; nothing when
  // cancelled. Throws ListingFailed, SignInExpired, and for a cache that
  // cannot be read or written.
  std::optional<MediaList> folder_library(const std::string& folder, const CancelSignal& cancel);

  // ---- shell: automatic backups (shell/backup_schedule.cpp) ----
  Json get_backup_schedule() { return schedule_.get_backup_schedule(); }
  Json set_backup_schedule(const std::string& every, const std::string& at) {
    return schedule_.set_backup_schedule(every, at);
  }
  void record_scheduled_run(int exit_code) { schedule_.record_run(exit_code); }

  // ---- shell: closing the main window (shell/closing.cpp) ----
  // The toolkit asks before the main window closes; true lets it close.
  bool close_requested() { return closing_.close_requested(); }
  void quit_app() { closing_.quit_app(); }
  // Whether a download run is going, and a bounded wait for its end.
  bool download_running() const { return run_.running(); }
  // How the last run that ended went.
  RunOutcome last_download_outcome() const { return run_.last_outcome(); }
  // The run's folder lock goes with it: once this says the run has ended, a
  // run of another process may start there.
  bool wait_for_download_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return run_.wait_for_end(limit) && folder_lock_.wait_free(deadline);
  }

  // ---- shell: status board (shell/status_board.cpp) ----
  void update_status(const std::string& key, std::string value) { status_state_.set(key, std::move(value)); }
  Json get_latest_updates() const { return status_state_.snapshot_with_messages(); }

 private:
  void run_in_main_window(std::string script);
  void close_main_window();

  const Config config_;
  const Paths paths_;
  const Tuning tuning_;
  const net::HttpClient http_;
  Locked<std::shared_ptr<platform::Window>> main_window_;
  Page window_page_;
  Page& page_;
  StatusBoard status_state_;

  // The subsystems, each owning its own state.
  DesktopOperations desktop_;
  SettingsStore settings_;
  GoProSession gopro_;
  Account account_;
  GoProSignIn sign_in_;  // after the account: its workers ask for the current e-mail until they end
  Updater updater_;
  DownloadRun run_;  // a run still going stops before the rest go
  FolderRunLock folder_lock_;
  Closing closing_;  // after the run: its timer may still ask about it
  std::unique_ptr<platform::Scheduler> no_scheduler_;
  BackupSchedule schedule_;
  FolderCheckTask folder_check_;  // asks whether a run is going
};

}  // namespace brindlo
