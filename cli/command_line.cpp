/*
 * Carries one command from its arguments to its exit code and final text. Help and version are
 * answered without a Session; backup, check and schedule each get one, which owns the reporter,
 * the page that takes the run's callbacks, the OS facilities and the Api. A backup signs in, fills
 * its request from options and saved settings, starts the run and polls it to its end, where
 * outcome_of turns the last status into a code. A check compares a folder with its media list.
 * Callbacks and the polling loop share figures, so these sit behind mutexes or atomics.
 */
#include "cli/command_line.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "cli/options.h"
#include "cli/reporter.h"
#include "cli/run_status.h"
#include "core/log.h"
#include "library/archive_record.h"
#include "library/folder_check.h"
#include "library/listing.h"
#include "library/run_outcome.h"
#include "library/run_request.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/run_lock.h"
#include "platform/schedule.h"
#include "platform/system.h"
#include "shell/api.h"

namespace brindlo::cli {
namespace {

// The most that is asked of standard input for a cookie.
constexpr std::size_t kCookieLimit = std::size_t{64} * 1024;
// The longest wait between two looks at a run's status texts, about five a second.
constexpr auto kPoll = std::chrono::milliseconds(200);

// The keys of the run's final texts (core/messages.h).
constexpr std::string_view kNothingNew = "service.noMedia";
constexpr std::string_view kCanceled = "service.canceled";
constexpr std::string_view kSignInExpired = "service.signInExpired";
constexpr std::string_view kListingFailed = "service.listingFailed";

constexpr const char* kRenewInWindow =
    "Sign in to GoPro again in the Brindlo window (with \"Remember me\"), or give a cookie with --cookie-stdin.";

// The page callbacks of a run without a window: what the sign-in said, and
// the run's progress for the terminal.
class TerminalPage final : public Page {
 public:
  // The base class gets a callback that drops its text, as there is no window to send it to.
  explicit TerminalPage(Reporter& reporter) : Page([](const std::string&) {}), reporter_(reporter) {}

  // What the run's own status texts and plan say, for the progress figures;
  // `news` reports them, before the first progress and each archive.
  void watch(std::function<std::string()> archive_name, std::filesystem::path folder, std::function<void()> news) {
    // Called before start_download, because the run's callbacks copy these three members.
    std::lock_guard lock(mutex_);
    archive_name_ = std::move(archive_name);
    folder_ = std::move(folder);
    news_ = std::move(news);
  }
  void set_total(double bytes) {
    std::lock_guard lock(mutex_);
    total_ = bytes;
  }

  // Takes just the megabytes of the current transfer and adds them to the size of the finished
  // archives: with 100 MiB done, a text of "12.5" means 112.5 MiB.
  void updateProgressBar(double, const std::string& current_mb, const std::string&, const std::string&) override {
    std::function<void()> news;
    {
      std::lock_guard lock(mutex_);
      // Copied here and called below without the lock: the news ends in set_total, which takes
      // this same mutex and would deadlock.
      if (!began_) news = news_;
    }
    if (news) news();
    double bytes = 0;
    double total = 0;
    double rate = 0;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // The clock starts at the first progress, so the time spent on sign-in and listing does not
      // lower the rate.
      if (!began_) began_ = now;
      bytes = done_ + std::strtod(current_mb.c_str(), nullptr) * kMiB;
      // The total is an estimate and can be too low. With 100 MB estimated and 110 MB fetched it
      // becomes 110 MB, so progress does not pass the whole.
      total = std::max(total_, bytes);
      const double seconds = std::chrono::duration<double>(now - *began_).count();
      // In the first 50 ms the rate is given as 0: the first call has no time elapsed to divide
      // by, and the next ones would give wild figures.
      rate = seconds > 0.05 ? bytes / seconds : 0;
      rate_ = rate;
    }
    reporter_.progress(bytes, total, rate);
  }

  // Reports a finished archive. Its name comes from the run's status text, its size from the file
  // on disk, and its item count from the record kept in the folder.
  void dropBone(long long number) override {
    std::string name;
    std::filesystem::path folder;
    std::function<void()> news;
    {
      std::lock_guard lock(mutex_);
      folder = folder_;
      news = news_;
    }
    // Called without the lock, as in updateProgressBar, and before the archive is reported, so
    // that the listing comes first on the terminal.
    if (news) news();
    {
      std::lock_guard lock(mutex_);
      // This callback runs with the mutex held, so it must not call back into the page. The one
      // run_backup gives just reads the Api's latest updates.
      if (archive_name_) name = archive_name_();
    }
    std::error_code error;
    // On failure file_size returns the largest unsigned value, which the cast turns into -1. The
    // tests of `error` below put 0 in its place.
    const auto bytes =
        static_cast<long long>(std::filesystem::file_size(folder / platform::path_from_utf8(name), error));
    const ArchiveRecord record = ArchiveRecord::load(folder);
    const ArchiveRecord::Entry* held = record.find(name);
    // An archive the record does not name counts as zero items.
    const auto items = static_cast<long long>(held != nullptr ? held->ids.size() : 0);
    {
      std::lock_guard lock(mutex_);
      // The base to which updateProgressBar adds the next transfer's megabytes.
      done_ += error ? 0 : static_cast<double>(bytes);
      ++archives_;
      items_ += items;
    }
    reporter_.archive(number, name, error ? 0 : bytes, items);
  }

  // The whole run is in: the last progress says so.
  void finish() {
    double bytes = 0;
    {
      std::lock_guard lock(mutex_);
      // The finished archives' real sizes serve as both figures, in place of the estimate, so the
      // last line stands at the whole.
      bytes = done_;
    }
    reporter_.progress(bytes, bytes, rate_, true);
  }

  // Clears an earlier failure, so auth_failure tells the latest verdict; an empty message means
  // there is none.
  void onAuthSuccess() override { auth_failure_.set({}); }
  void showAuthError(const Message& message) override { auth_failure_.set(message); }
  void onUserAuthFailure(const Message& message) override { account_failure_.set(message.text); }
  // A refused start arrives here as an overlay, not as a return value. The title's key tells which
  // refusal it is, whatever the wording, and run_backup reads the result right after
  // start_download.
  void showErrorOverlay(const Message& title, const Message& message) override {
    if (title.key == "service.runElsewhereTitle") run_elsewhere_.store(true);
    if (title.key == "service.chooseFolderTitle") folder_refused_.set(message.text);
    overlay_.set(title.text + ": " + message.text);
  }

  Message auth_failure() const { return auth_failure_.get(); }
  std::string account_failure() const { return account_failure_.get(); }
  bool run_elsewhere() const { return run_elsewhere_.load(); }
  // Why the folder cannot take archives, when the start was refused for it.
  std::string folder_refused() const { return folder_refused_.get(); }
  long long archives() const {
    std::lock_guard lock(mutex_);
    return archives_;
  }
  long long items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  Reporter& reporter_;
  mutable std::mutex mutex_;
  std::function<std::string()> archive_name_;
  std::filesystem::path folder_;
  std::function<void()> news_;
  // The plan's estimate, 0 until report_changes has a plan; until then the bytes fetched stand in
  // for it.
  double total_ = 0;
  double done_ = 0;
  double rate_ = 0;
  long long archives_ = 0;
  long long items_ = 0;
  // Empty until the first progress, which also ends the calls of news_ from updateProgressBar.
  std::optional<std::chrono::steady_clock::time_point> began_;
  Locked<Message> auth_failure_;
  Locked<std::string> account_failure_;
  Locked<std::string> overlay_;
  Locked<std::string> folder_refused_;
  std::atomic<bool> run_elsewhere_{false};
};

// The OS facilities of a command, none of them a window.
struct Facilities {
  std::unique_ptr<platform::Toolkit> toolkit;
  std::unique_ptr<platform::Desktop> desktop;
  platform::SecretServices secrets;
  std::unique_ptr<platform::Launcher> launcher;
  std::unique_ptr<platform::Scheduler> scheduler;

  // The cookie goes into the headless toolkit, and Session::sign_in then has the Api fetch it by
  // the same call as a clipboard cookie.
  explicit Facilities(std::optional<std::string> cookie)
      : toolkit(platform::make_headless_toolkit(std::move(cookie))),
        desktop(platform::make_headless_desktop()),
        secrets(platform::make_secret_services()),
        launcher(platform::make_launcher()),
        scheduler(platform::make_user_scheduler()) {}

  // The page and the scheduler go in as plain pointers, so both must outlive the Api built from
  // this.
  Services services(Page& page) {
    return Services{*toolkit, *desktop, *secrets.credentials, *secrets.protector, *launcher, &page, scheduler.get()};
  }
};

// A cookie on standard input: one line, its line ending not part of it.
std::optional<std::string> cookie_from_stdin() {
  auto text = platform::read_standard_input(kCookieLimit);
  if (!text) return std::nullopt;
  // The newline goes first, so that "a=b\r\n" loses both characters. One line ending is removed,
  // not several.
  if (text->ends_with("\n")) text->pop_back();
  if (text->ends_with("\r")) text->pop_back();
  return text;
}

// A missing key and a value of another type both give the fallback; a plain get would throw on the
// wrong type.
std::string text_of(const Json& settings, const char* key, const std::string& fallback) {
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Takes whole numbers from 0 up. A saved -1, 25.0 or "25" gives the fallback.
long long number_of(const Json& settings, const char* key, long long fallback) {
  const auto it = settings.find(key);
  if (it != settings.end() && it->is_number_integer() && it->get<long long>() >= 0) return it->get<long long>();
  return fallback;
}

// What the user is told.
struct Outcome {
  int code = kDone;
  std::string text;
};

// By how the run ended; for a run that stopped, by the keys of its final
// texts, whose English text is what is said.
Outcome outcome_of(const RunOutcome& run, const Json& updates, bool interrupted, const std::string& folder) {
  // The first match wins, so the order of the tests matters. A run that got everything is done,
  // even if an interrupt came at its very end.
  if (run.end == RunEnd::all_in_folder) {
    // Nothing requested means that the listing held no item the folder lacked, which deserves
    // another text than a finished download.
    if (run.requested == 0) return {kDone, "Nothing new: everything requested is already in " + folder + "."};
    return {kDone, "Done: everything requested is in " + folder + "."};
  }
  if (run.end == RunEnd::items_missing) return {kItemsMissing, run.status};
  // The reason for a stop can stand in either of the two status fields, so both are looked at.
  const std::string found_key = status_key(updates, "FOUND_STATUS");
  const std::string attempt_key = status_key(updates, "ATTEMPT_STATUS");
  const std::string found = status_text(updates, "FOUND_STATUS");
  const std::string attempt = status_text(updates, "ATTEMPT_STATUS");
  // Tested before the failures, so that an interrupt is told as a cancellation and not as whatever
  // error text the stop left behind.
  if (interrupted || attempt_key == kCanceled) {
    return {kCancelled, "Cancelled; the archives made so far stay in " + folder + "."};
  }
  if (found_key == kSignInExpired || attempt_key == kSignInExpired) {
    return {kSignInNeeded, std::string("The GoPro sign-in has expired. ") + kRenewInWindow};
  }
  if (found_key == kListingFailed) return {kCloudUnreachable, found};
  if (attempt_key == "service.noSpace" || attempt_key == "service.diskFull") return {kFolderProblem, attempt};
  if (found_key == "service.critical" || found_key == "service.folderGone") return {kFolderProblem, found};
  // A transfer that failed for good: what it did not fetch is listed.
  if (!run.not_fetched.empty()) return {kItemsMissing, run.status.empty() ? attempt : run.status};
  // Any stop not recognised above is put down to the folder, with the run's own text when it has
  // one.
  return {kFolderProblem, run.status.empty() ? found : run.status};
}

// A scheduled run that ends with a problem says what to do.
void notify_problem(platform::Desktop& desktop, int code, const std::string& folder, const std::string& text) {
  std::string body;
  switch (code) {
    case kItemsMissing:
      body =
          "Some items were not downloaded: " + text + " The next backup tries again, or open Brindlo and press Start.";
      break;
    case kSignInNeeded:
      body = "Open Brindlo and sign in to GoPro again, with \"Remember me\", so that backups can go on.";
      break;
    case kFolderProblem:
      body = "The folder " + folder + " could not be used: " + text +
             " Check that its disk is connected and has room, or choose another folder in Brindlo.";
      break;
    case kCloudUnreachable:
      body = "GoPro could not be reached. Check the internet connection; the next backup tries again.";
      break;
    // A finished or cancelled backup raises no notification.
    default:
      return;
  }
  desktop.notify("Brindlo backup needs you", body);
}

// Holds what one command needs, for as long as it runs. The public methods return the process's
// exit code, and said_ keeps the final text for the notification of a scheduled run.
class Session {
 public:
  Session(const Paths& paths, const Config& config, Output output, std::optional<std::string> cookie)
      : reporter_(Reporter::style_for(output), stdout, stderr, platform::terminal_columns()),
        page_(reporter_),
        facilities_(std::move(cookie)),
        interrupts_(platform::watch_interrupts([this] {
          // Three ways to stop: the flag is read between the steps of a command, the signal ends a
          // listing or check of a folder, and the Api call ends a running download.
          interrupted_.store(true);
          cancel_.set();
          if (api_) api_->cancel_download();
        })),
        api_(std::make_unique<Api>(config, paths, facilities_.services(page_))) {}

  ~Session() {
    // The run stops before the page it reports to goes.
    std::unique_ptr<Api> api = std::move(api_);
  }

  // The start-up sequence of the window, then the cookie given, if any; once.
  void sign_in(bool with_cookie) {
    // A check may come here twice, for the saved folder and again for the listing; the second call
    // does nothing.
    if (signed_in_) return;
    signed_in_ = true;
    api_->js_is_ready();
    if (with_cookie) api_->get_clipboard_cookie();
  }

  // For a scheduled run the exit code is also recorded, whatever it is, and a problem is notified
  // with the folder_ and said_ that run_backup left.
  int backup(const BackupOptions& options) {
    const int code = run_backup(options);
    if (options.scheduled) {
      api_->record_scheduled_run(code);
      notify_problem(*facilities_.desktop, code, folder_, said_);
    }
    return code;
  }
  int schedule(const ScheduleOptions& options);
  int check(const CheckOptions& options);

 private:
  int run_backup(const BackupOptions& options);
  std::optional<MediaList> check_list(const std::string& folder, bool with_cookie, int& code);
  int tell_report(const FolderReport& report, const MediaList& list, const std::string& folder);

  // Keeps the text for the notification, reports it and hands back the code, so that callers can
  // write `return fail(...)`.
  int fail(int code, const std::string& text) {
    said_ = text;
    reporter_.failure(code, text);
    return code;
  }
  // Finds the reason there is no usable GoPro sign-in. The order goes from the cloud being out of
  // reach, through a bad cookie and the account service, to a missing account, and ends with an
  // expired or forgotten sign-in.
  int no_sign_in(bool with_cookie) {
    const Message said = page_.auth_failure();
    // No verdict on a sign-in is no sign-in to renew.
    if (said.key == "service.cookieUnchecked" || said.key == "service.goproUnreachable") {
      return fail(kCloudUnreachable, said.text);
    }
    if (with_cookie && said.key == "service.badCookie") {
      return fail(kSignInNeeded, "Standard input holds no GoPro cookie string (one with gp_access_token).");
    }
    if (with_cookie && !said.text.empty()) return fail(kSignInNeeded, said.text);
    // Comes before the email test: while the account service is out of reach, telling the user to
    // sign in would not help.
    if (!page_.account_failure().empty()) {
      return fail(kCloudUnreachable,
                  "The Brindlo account service cannot be reached, so the account's GoPro "
                  "sign-in cannot be used. Try again later, or give a cookie with --cookie-stdin.");
    }
    if (api_->current_email().empty()) {
      return fail(
          kSignInNeeded,
          "No Brindlo account is signed in. Sign in in the Brindlo window, or give a cookie with --cookie-stdin.");
    }
    return fail(kSignInNeeded,
                std::string("No GoPro sign-in is remembered for this account, or it has expired. ") + kRenewInWindow);
  }

  // The status texts that changed since last time, and the plan once the
  // run knows it. From the polling loop and the run's callbacks alike.
  void report_changes(const Json& request) {
    // Held to the end, so that the loop and a callback arriving together do not both find the same
    // text new and print it twice.
    std::lock_guard lock(report_mutex_);
    const Json updates = api_->get_latest_updates();
    for (const char* key : {"FOUND_STATUS", "ATTEMPT_STATUS"}) {
      // The bare dots are skipped as no news. A text seen at five polls in a row is printed once.
      const std::string text = status_text(updates, key);
      if (text != "..." && text != status_text(shown_, key)) reporter_.status(text);
    }
    shown_ = updates;
    // The listing is reported once; after that the plan is not asked for again.
    if (listed_.load()) return;
    // Asked with the run's own request. The answer counts once it says that a run is going and has
    // its items; before that the next poll tries again.
    const Json plan = api_->preview_download(request);
    if (plan.value("running", false) && plan.contains("items")) {
      listed_.store(true);
      page_.set_total(plan.value("estimated_bytes", 0.0));
      reporter_.listing(plan.value("items", 0LL), plan.value("archives", 0LL), plan.value("bytes", 0LL));
    } else if (status_key(updates, "FOUND_STATUS") == kNothingNew) {
      // Such a run has nothing to fetch, so its listing is told as zeros.
      listed_.store(true);
      reporter_.listing(0, 0, 0);
    }
  }

  std::string folder_;  // of the backup
  std::string said_;    // how it ended
  // Order matters from here on: members are built from top to bottom. The page takes the reporter,
  // and the Api takes the page and the facilities, so these must stand above it.
  Reporter reporter_;
  std::mutex report_mutex_;
  Json shown_ = Json::object();
  std::atomic<bool> listed_{false};
  TerminalPage page_;
  Facilities facilities_;
  bool signed_in_ = false;
  std::atomic<bool> interrupted_{false};
  CancelSignal cancel_;  // of a check
  std::unique_ptr<platform::InterruptWatch> interrupts_;
  std::unique_ptr<Api> api_;
};

// The error code overload makes a missing or unreadable path a plain false instead of an
// exception.
bool folder_exists(const std::string& folder) {
  std::error_code error;
  return !folder.empty() && std::filesystem::is_directory(platform::path_from_utf8(folder), error);
}

// Runs one backup to its end. Each way out goes through fail or the summary and leaves said_ set,
// which backup relies on.
int Session::run_backup(const BackupOptions& options) {
  folder_ = options.folder.value_or("");
  // A folder given is checked first: that needs no network.
  if (options.folder && !folder_exists(*options.folder)) {
    return fail(kFolderProblem, "The folder does not exist: " + *options.folder);
  }
  sign_in(options.cookie_stdin);
  // Interrupted during the sign-in: no run is started.
  if (interrupted_.load()) return fail(kCancelled, "Cancelled.");
  if (!api_->has_gopro_sign_in()) return no_sign_in(options.cookie_stdin);
  if (options.remember) {
    // Failing to keep the cookie does not stop the backup, which goes on with it for this run.
    if (api_->current_email().empty()) {
      reporter_.error("No Brindlo account is signed in, so the cookie is used for this run only.");
    } else if (!api_->remember_gopro_sign_in()) {
      reporter_.error("The cookie could not be kept (is the keyring available?); it is used for this run only.");
    }
  }

  // Options not given: the account's saved settings, else the window's defaults.
  const Json settings = api_->load_app_settings();
  Json request = Json::object();
  request["download_path"] = options.folder.value_or(text_of(settings, "downloadPath", ""));
  request["base_name"] = options.base.value_or(text_of(settings, "baseName", ""));
  // The option wins, then the saved setting, then 25. With perPage saved as 50 and no option, the
  // request says 50.
  request["per_page"] = options.per_zip.value_or(number_of(settings, "perPage", 25));
  request["max_zips"] = options.zips.value_or(number_of(settings, "maxZips", 10));
  request["retries"] = number_of(settings, "retries", 3);
  // Reads `to` without a test, so the options must hold both ends or neither. Equal ends A and A
  // give the range "A"; A and B give "A to B".
  if (options.from) {
    request["date_filter"] = {
        {"type", "custom"},
        {"range", *options.from == *options.to ? *options.from : *options.from + " to " + *options.to}};
  }
  const std::string folder = request["download_path"].get<std::string>();
  folder_ = folder;
  // The folder may now be the saved one, which the first test did not cover. An empty path fails
  // here too.
  if (!folder_exists(folder)) return fail(kFolderProblem, "The folder does not exist: " + folder);
  RunRequest read;
  try {
    // Refuses values out of bounds by throwing, and this comes before the start is reported, so a
    // usage error begins nothing.
    read = read_run_request(request);
  } catch (const std::invalid_argument& refused) {
    return fail(kUsage, refused.what());
  }

  reporter_.start({{"folder", folder},
                   {"base", read.base},
                   {"per_zip", read.per_page},
                   {"zips", read.max_zips},
                   {"retries", read.retries},
                   {"from", options.from ? Json(*options.from) : Json()},
                   {"to", options.to ? Json(*options.to) : Json()}});
  // Set up before the start, as callbacks may come as soon as the run exists. The last callback
  // refers to the local `request`, which has to live as long as the run reports.
  page_.watch([this] { return api_->get_latest_updates()["status"].value("ZIP_NAME_STATUS", ""); },
              platform::path_from_utf8(folder), [this, &request] { report_changes(request); });
  api_->start_download(request);
  if (page_.run_elsewhere()) return fail(kFolderProblem, "A run is in progress in " + folder + ".");
  if (const std::string refused = page_.folder_refused(); !refused.empty()) return fail(kFolderProblem, refused);
  // An interrupt before start_download had no run to cancel, so the cancellation is asked for
  // again now that there is one.
  if (interrupted_.load()) api_->cancel_download();

  while (!api_->wait_for_download_end(kPoll)) report_changes(request);
  // Once more after the end, for texts that changed during the last wait.
  report_changes(request);
  const Json updates = api_->get_latest_updates();

  const RunOutcome run = api_->last_download_outcome();
  const Outcome outcome = outcome_of(run, updates, interrupted_.load(), folder);
  Json details = {{"archives", page_.archives()}, {"items", page_.items()}, {"folder", folder}};
  if (outcome.code == kItemsMissing) {
    for (const MediaItem& item : run.not_fetched) {
      // An item without a file name is told by its id, and one without a capture time by an empty
      // one.
      reporter_.missing(item.filename.empty() ? item.id : item.filename, item.captured_at.value_or(""), outcome.text);
    }
  }
  // A run that made no archive gets no closing progress line.
  if (outcome.code == kDone && page_.archives() > 0) page_.finish();
  said_ = outcome.text;
  reporter_.summary(outcome.code, outcome.text, details);
  return outcome.code;
}

// Takes no cookie: scheduled backups use the account's remembered sign-in, so an account must be
// signed in.
int Session::schedule(const ScheduleOptions& options) {
  sign_in(false);
  if (api_->current_email().empty()) {
    return fail(kSignInNeeded,
                "No Brindlo account is signed in: a scheduled backup runs as the account, with its "
                "remembered GoPro sign-in. Sign in in the Brindlo window first.");
  }
  // Without a time given an empty one is passed on. What is reported below is read from the
  // returned state, not from the options.
  const Json state = api_->set_backup_schedule(options.every, options.at.value_or(""));
  if (state.contains("error"))
    return fail(kFolderProblem, "The schedule could not be written: " + state.value("reason", ""));
  if (state.value("every", "off") == "off") {
    reporter_.line("Automatic backups are off.");
    return kDone;
  }
  std::string next;
  if (state["next_run"].is_number_integer()) {
    const std::tm at = platform::local_time(static_cast<std::time_t>(state["next_run"].get<long long>()));
    // The format takes 16 characters for a four-digit year, such as "2024-05-01 03:00", and fits
    // with its closing zero.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &at);
    next = text;
  }
  reporter_.line("Backups run " + state.value("every", "") + " at " + state.value("at", "") + "; the next one on " +
                 next + ".");
  return kDone;
}

// The folder's media list, listed first when it has none: only that needs
// the GoPro sign-in and the cloud. Nothing, and `code`, when there is none.
std::optional<MediaList> Session::check_list(const std::string& folder, bool with_cookie, int& code) {
  // Sets `code` and returns an empty optional, so one statement can report a failure and leave.
  const auto failed = [&](int exit_code, const std::string& text) {
    code = fail(exit_code, text);
    return std::nullopt;
  };
  try {
    // A folder with a list is done here, without a sign-in or the network.
    if (auto cached = folder_media_list(platform::path_from_utf8(folder))) return cached;
    sign_in(with_cookie);
    if (interrupted_.load()) return failed(kCancelled, "Cancelled.");
    if (!api_->has_gopro_sign_in()) {
      code = no_sign_in(with_cookie);
      return std::nullopt;
    }
    reporter_.status("The folder has no media list yet: listing the library.");
    auto listed = api_->folder_library(folder, cancel_);
    // The signal is tested too, since a listing can come back although it was cancelled.
    if (!listed || cancel_.is_set()) return failed(kCancelled, "Cancelled; the folder was not changed.");
    return listed;
  } catch (const SignInExpired&) {
    return failed(kSignInNeeded, std::string("The GoPro sign-in has expired. ") + kRenewInWindow);
  } catch (const ListingFailed& error) {
    return failed(kCloudUnreachable, std::string("The library could not be listed: ") + error.what());
  } catch (const std::exception& error) {
    // Whatever else is thrown counts as trouble with the list in the folder, not with the cloud.
    return failed(kFolderProblem, "The folder's media list cannot be read or written: " + std::string(error.what()));
  }
}

// One takes the singular, anything else the plural: "1 archive", "0 archives".
std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The report: on stdout the counts, on stderr each problem; the exit code by
// the worst of them.
int Session::tell_report(const FolderReport& report, const MediaList& list, const std::string& folder) {
  // The report's own fields, with the command, the folder and the library's size added, for output
  // that is read by programs.
  Json event = report.to_json();
  event["event"] = "check";
  event["folder"] = folder;
  event["library_items"] = static_cast<long long>(list.items.size());
  reporter_.event(event);
  reporter_.line("In the folder: " + std::to_string(report.items_in_folder) + " of " +
                 count_of(list.items.size(), "library item", "library items") + ", in " +
                 count_of(static_cast<std::size_t>(report.archives), "archive", "archives") + ".");
  for (const auto& item : report.missing) {
    reporter_.missing(item.filename.empty() ? item.id : item.filename, item.captured_at.value_or(""),
                      "in no archive of the folder");
  }
  for (const auto& name : report.damaged) reporter_.error("A damaged archive: " + name);
  for (const auto& twice : report.held_twice) {
    std::string where;
    // The comma goes before each name but the first: "a.zip, b.zip".
    for (const auto& archive : twice.archives) where += (where.empty() ? "" : ", ") + archive;
    reporter_.error("Held twice: " + (twice.item.filename.empty() ? twice.item.id : twice.item.filename) + " in " +
                    where);
  }
  Json details = {{"folder", folder},
                  {"items_in_folder", report.items_in_folder},
                  {"library_items", static_cast<long long>(list.items.size())}};
  const std::string again = " A backup fetches what is missing again.";
  // Damage outranks the rest. Items in a damaged archive already count as missing, so the missing
  // count is not given beside it.
  if (!report.damaged.empty()) {
    said_ = count_of(report.damaged.size(), "archive is", "archives are") + " damaged; their items count as missing." +
            again;
    reporter_.summary(kDamaged, said_, details);
    return kDamaged;
  }
  if (!report.missing.empty() || !report.held_twice.empty()) {
    // Emptied because the two parts below append to it; the second adds a space just when the
    // first wrote something.
    said_.clear();
    if (!report.missing.empty()) {
      said_ = count_of(report.missing.size(), "library item is", "library items are") + " in no archive." + again;
    }
    if (!report.held_twice.empty()) {
      char extra[32];
      std::snprintf(extra, sizeof extra, "%.1f", static_cast<double>(report.twice_bytes) / kMiB);
      said_ += std::string(said_.empty() ? "" : " ") + count_of(report.held_twice.size(), "item is", "items are") +
               " held twice, taking " + extra + " MB more.";
    }
    // Items held twice give this code too, even when none is missing.
    reporter_.summary(kItemsMissing, said_, details);
    return kItemsMissing;
  }
  said_ = "The folder holds the whole library, undamaged.";
  reporter_.summary(kDone, said_, details);
  return kDone;
}

// Settles on a folder, locks it, gets its media list, compares the two and tells the result. Being
// told the folder, and finding a list there, it needs no sign-in.
int Session::check(const CheckOptions& options) {
  if (options.folder && !folder_exists(*options.folder)) {
    return fail(kFolderProblem, "The folder does not exist: " + *options.folder);
  }
  // Without a folder given, the account's saved one.
  if (!options.folder) sign_in(options.cookie_stdin);
  const std::string folder = options.folder.value_or(text_of(api_->load_app_settings(), "downloadPath", ""));
  folder_ = folder;
  if (folder.empty()) return fail(kFolderProblem, "No download folder is saved; give one with --folder.");
  if (!folder_exists(folder)) return fail(kFolderProblem, "The folder does not exist: " + folder);
  if (interrupted_.load()) return fail(kCancelled, "Cancelled.");

  // The check rewrites the record a run keeps: never beside a run there.
  const auto lock = platform::lock_folder(platform::path_from_utf8(folder));
  // The lock stays in a local until the check returns, so it spans the listing as well, which may
  // write to the folder.
  if (lock.busy) return fail(kFolderProblem, "A run is in progress in " + folder + ".");
  int code = kDone;
  // When there is no list, check_list has already reported why and set the code.
  const auto list = check_list(folder, options.cookie_stdin, code);
  if (!list) return code;

  // Comes after the list is there, so a check that fails to get one reports no start.
  reporter_.event({{"event", "start"}, {"command", "check"}, {"folder", folder}});
  reporter_.status("Checking " + folder);
  const auto began = std::chrono::steady_clock::now();
  // The checker gets the interrupt's signal and reports bytes read. The rate is held at 0 for the
  // first 50 ms, as for a download, and equal figures mark the last progress.
  const FolderCheck checker(cancel_, [&](std::uint64_t done, std::uint64_t total, const std::string&) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto bytes = static_cast<double>(done);
    reporter_.progress(bytes, static_cast<double>(total), seconds > 0.05 ? bytes / seconds : 0, done == total);
  });
  FolderReport report;
  try {
    report = checker.check(platform::path_from_utf8(folder), *list);
  } catch (const std::exception& error) {
    return fail(kFolderProblem, "The folder could not be checked: " + std::string(error.what()));
  }
  // A cancelled report covers part of the folder, so its counts are not told.
  if (report.cancelled) return fail(kCancelled, "Cancelled; the folder was not changed.");
  return tell_report(report, *list, folder);
}

}  // namespace

// Parses, answers what needs no session, then runs the command in a Session of its own. `start`
// yields the paths and settings, or nothing and a reason in `failure`.
int run_command(const std::vector<std::string>& args, const StartFolders& start) {
  const auto parsed = parse_command_line(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "brindlo: %s\nTry 'brindlo --help'.\n", error->message.c_str());
    return kUsage;
  }
  const auto& command = std::get<cli::Command>(parsed);
  // Answered before `start` is called, so help works even where the folders cannot be set up.
  if (std::holds_alternative<Help>(command)) {
    std::fputs(kHelpText, stdout);
    return kDone;
  }
  std::string failure;
  const auto settled = start(failure);
  if (!settled) {
    std::fprintf(stderr, "brindlo: %s\n", failure.c_str());
    return kFolderProblem;
  }
  const auto& [paths, config] = *settled;
  // The version number is in the settings, so this has to wait for them, but it leaves before the
  // log is opened.
  if (std::holds_alternative<Version>(command)) {
    std::printf("brindlo %s\n", config.app_version.c_str());
    return kDone;
  }
  log::start(paths.data / "brindlo.log");
  if (const auto* backup = std::get_if<BackupOptions>(&command)) {
    std::optional<std::string> cookie;
    if (backup->cookie_stdin) {
      // Read before the Session is built, whose toolkit needs it at construction.
      cookie = cookie_from_stdin();
      if (!cookie) {
        std::fprintf(stderr, "brindlo: standard input could not be read as a cookie\n");
        return kSignInNeeded;
      }
    }
    // The temporary Session lives until the backup has returned its code; its destructor then
    // stops the Api before the process goes on.
    return Session(paths, config, backup->output, cookie).backup(*backup);
  }
  if (const auto* check = std::get_if<CheckOptions>(&command)) {
    std::optional<std::string> cookie;
    // Assigns inside the condition: standard input is read just when the option asks for it.
    if (check->cookie_stdin && !(cookie = cookie_from_stdin())) {
      std::fprintf(stderr, "brindlo: standard input could not be read as a cookie\n");
      return kSignInNeeded;
    }
    return Session(paths, config, check->output, cookie).check(*check);
  }
  // What remains is a schedule. A new kind of command must be handled above, or this std::get
  // throws.
  return Session(paths, config, Output::normal, std::nullopt).schedule(std::get<ScheduleOptions>(command));
}

}  // namespace brindlo::cli
