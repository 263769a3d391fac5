/*
 * Wires the program's parts together and passes calls on to them. The constructor builds sign-in,
 * account, updater, run, closing and schedule from the configuration, the platform services and
 * the tuning, and joins them through callbacks into this object. A download passes a folder check
 * and a folder lock before it reaches run_, while a folder's media list is built afresh for each
 * call. Scripts, titles and the close request go to the window held in main_window_, and are
 * dropped while there is none.
 */
#include "shell/api.h"

#include "core/messages.h"
#include "core/whole_number.h"
#include "gopro/gopro_plus.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "shell/folder_access.h"
#include "shell/folder_contents.h"

namespace brindlo {
namespace {

// Installers go into the system's temporary folder; should $TMPDIR name no
// folder, into the data folder, which is the user's alone too.
// Without a scheduler of the OS, nothing is ever written.
class NoScheduler final : public platform::Scheduler {
 public:
  // An empty result means the timer was applied; a text is the reason it was not. Turning backups
  // off succeeds because there is no entry to remove.
  std::optional<std::string> apply(const platform::BackupTimer& timer, const std::vector<std::string>&) override {
    if (timer.every == platform::BackupTimer::Every::off) return std::nullopt;
    return "automatic backups are not available here";
  }
};

// What the OS timer starts: this very program, as a scheduled backup.
std::vector<std::string> scheduled_command() {
  // Kept as separate arguments rather than one line, so a program path with spaces needs no
  // quoting here.
  return {platform::path_to_utf8(platform::current_executable()), "backup", "--scheduled"};
}

std::filesystem::path temp_folder(const Paths& paths) {
  // The error_code form reports a bad temporary folder instead of throwing, which would otherwise
  // abort the constructor that calls this.
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  return error ? paths.data : folder;
}

}  // namespace

// The lambdas capture this and look members up only when called. That lets parts refer to each
// other in a circle: updater_ asks closing_ to close, and closing_ has updater_ start the pending
// install. No callback may therefore run before the member it names is built, and this object must
// stay at its address while the parts live. A missing page service is replaced by window_page_, a
// missing scheduler by no_scheduler_, which stays null when the service is there.
Api::Api(Config config, Paths paths, Services services, Tuning tuning)
    : config_(std::move(config)),
      paths_(std::move(paths)),
      tuning_(std::move(tuning)),
      http_(tuning_.trust),
      window_page_([this](std::string script) { run_in_main_window(std::move(script)); }),
      page_(services.page != nullptr ? *services.page : window_page_),
      desktop_(services.toolkit, services.desktop, page_),
      settings_(paths_.data, paths_.base, [this] { return current_email(); }),
      gopro_(services.toolkit, page_, http_, config_.gopro_api_url, tuning_.timing),
      account_(http_, page_, services.protector.for_purpose(platform::kAccountTokenPurpose), config_.worker_url,
               paths_.data,
               AccountHooks{
                   [this] { return settings_.is_setup_complete(); },
                   [this] { sign_in_._load_gopro_session(); },
                   [this] { gopro_.clear(); },
               },
               tuning_.account),
      sign_in_(GoProSignIn::Needs{
                   services.toolkit,
                   page_,
                   config_.gopro_web_url,
                   config_.gopro_login_hosts,
                   [&desktop = services.desktop](const std::string& url) { desktop.open_url(url); },
                   paths_.data,
                   [this] { return current_email(); },
                   services.credentials,
                   services.protector.for_purpose(platform::kGoProCookiePurpose),
                   [this](const std::string& cookie) { return GoProPlus(cookie, gopro_.links()).check(); },
                   [this](std::string cookie) { gopro_.set_cookie_string(std::move(cookie)); },
               },
               tuning_.sign_in),
      updater_(
          UpdateSettings{config_.version_check_url, config_.app_version, config_.update_public_key},
          UpdateEnvironment{http_, page_, services.launcher, [this] { closing_.request_close(); },
                            [this] { return run_.running(); }, paths_.data, temp_folder(paths_), tuning_.timing.clock},
          tuning_.update),
      run_(gopro_, page_, status_state_, http_, config_.gopro_api_url, tuning_.timing, tuning_.between_check_and_claim),
      folder_lock_([this](std::chrono::milliseconds limit) { return run_.wait_for_end(limit); }),
      closing_({page_, [this] { return run_.running(); }, [this] { run_.cancel_download(); },
                [this](std::chrono::milliseconds limit) { return run_.wait_for_end(limit); },
                [this] { close_main_window(); },
                [this](bool stopping_run) { return updater_.start_pending_install(stopping_run); }},
               tuning_.timing.close_save_limit, tuning_.timing.quit_run_limit),
      no_scheduler_(services.scheduler != nullptr ? nullptr : std::make_unique<NoScheduler>()),
      schedule_(settings_, services.scheduler != nullptr ? *services.scheduler : *no_scheduler_, scheduled_command(),
                tuning_.timing.clock),
      folder_check_(page_, [this] { return run_.running(); }) {}

void Api::start_download(const Json& request) {
  // A request that is no object, has no download_path, or holds an empty or non-string one counts
  // as having no folder. It still goes on to run_, which gives the answer for that case.
  const auto path = request.is_object() ? request.find("download_path") : request.end();
  const bool has_folder = path != request.end() && path->is_string() && !path->get_ref<const std::string&>().empty();
  // A folder that cannot take archives is named before any run starts.
  if (has_folder) {
    const std::string& folder = path->get_ref<const std::string&>();
    // Checked before the lock is tried, so a refused folder never gets as far as folder_lock_.
    if (const auto refused = folder_access_text(check_folder_access(platform::path_from_utf8(folder)), folder)) {
      page_.showErrorOverlay(msg::kChooseFolderTitle(), *refused);
      return;
    }
  }
  // Only a start that would run takes the folder's lock: the run's own
  // answers (no folder, no sign-in, a run going on) come first.
  const bool would_run = has_folder && gopro_.has_sign_in() && !run_.running();
  // Only busy stops the start here; with any other result of take the run goes ahead.
  if (would_run &&
      folder_lock_.take(platform::path_from_utf8(path->get_ref<const std::string&>())) == FolderRunLock::Take::busy) {
    page_.showErrorOverlay(msg::kRunElsewhereTitle(), msg::kRunElsewhereText());
    return;
  }
  run_.start_download(request);
  // The run may still decline the request, so its state is read after the call and handed to the
  // lock. This is skipped when take was not tried, as when an earlier run is still going on and
  // its lock must not be touched.
  if (would_run) folder_lock_.started(run_.running());
}

// Catalogue and client live for this call only, with the cookie string read at its start. The same
// cancel signal goes to both, so one signal reaches the catalogue's work and the client's requests
// alike.
std::optional<MediaList> Api::folder_library(const std::string& folder, const CancelSignal& cancel) {
  MediaCatalogue catalogue(status_state_, cancel, tuning_.timing.clock);
  const GoProPlus client(gopro_.cookie_string(),
                         GoProLinks{config_.gopro_api_url, http_, tuning_.timing, &page_, &status_state_, &cancel});
  return catalogue.media_list(client, platform::path_from_utf8(folder));
}

void Api::show_title_progress(const Json& percent) {
  std::string title = kWindowTitle;
  // A whole number from 0 to 100 goes in front of the title: 42 gives "42 % – " and then the
  // window title. Anything else, such as 101, -1 or null, puts the plain title back, which is also
  // how a caller clears the progress.
  if (const auto whole = whole_number(percent); whole && *whole >= 0 && *whole <= 100) {
    title = std::to_string(*whole) + " % \u2013 " + title;
  }
  if (const auto window = main_window_.get()) window->set_title(std::move(title));
}

Json Api::folder_access(const std::string& path) const {
  return folder_access_json(check_folder_access(platform::path_from_utf8(path)));
}

Json Api::folder_contents(const std::string& path) const {
  // Qualified because the bare name would find this member function, which hides the free one.
  return brindlo::folder_contents(platform::path_from_utf8(path));
}

// Until this is called, scripts, titles and the close request find no window and do nothing.
void Api::attach_main_window(std::shared_ptr<platform::Window> window) { main_window_.set(std::move(window)); }

void Api::run_in_main_window(std::string script) {
  // Copy the handle out so the lock is not held while the toolkit works.
  if (const auto window = main_window_.get()) window->eval(std::move(script));
}

void Api::close_main_window() {
  // The toolkit carries the close to the UI thread; its loop then ends.
  if (const auto window = main_window_.get()) window->close();
}

}  // namespace brindlo
