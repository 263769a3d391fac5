#include "shell/api.h"

#include "core/messages.h"
#include "core/whole_number.h"
#include "gopro/gopro_plus.h"
#include "shell/folder_access.h"

namespace brindlo {
namespace {

// Installers go into the system's temporary folder; should $TMPDIR name no
// folder, into the data folder, which is the user's alone too.
std::filesystem::path temp_folder(const Paths& paths) {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  return error ? paths.data : folder;
}

}  // namespace

Api::Api(Config config, Paths paths, Services services, Tuning tuning)
    : config_(std::move(config)),
      paths_(std::move(paths)),
      tuning_(std::move(tuning)),
      http_(tuning_.trust),
      page_([this](std::string script) { run_in_main_window(std::move(script)); }),
      desktop_(services.toolkit, services.desktop, page_),
      settings_(paths_.data, paths_.base, [this] { return current_email(); }),
      gopro_(services.toolkit, page_, http_, config_.gopro_api_url, tuning_.timing),
      account_(http_, page_, services.protector, config_.worker_url, paths_.data,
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
                   paths_.data,
                   [this] { return current_email(); },
                   services.credentials,
                   services.protector,
                   [this](const std::string& cookie) { return GoProPlus(cookie, gopro_.links()).validate(); },
                   [this](std::string cookie) { gopro_.set_cookie_string(std::move(cookie)); },
               },
               tuning_.sign_in),
      updater_(
          UpdateSettings{config_.version_check_url, config_.app_version, config_.update_public_key},
          UpdateEnvironment{http_, page_, services.launcher, [this] { closing_.request_close(); },
                            [this] { return run_.running(); }, paths_.data, temp_folder(paths_), tuning_.timing.clock},
          tuning_.update),
      run_(gopro_, page_, status_state_, http_, config_.gopro_api_url, tuning_.timing, tuning_.between_check_and_claim),
      closing_({page_, [this] { return run_.running(); }, [this] { run_.cancel_download(); },
                [this](std::chrono::milliseconds limit) { return run_.wait_for_end(limit); },
                [this] { close_main_window(); },
                [this](bool stopping_run) { return updater_.start_pending_install(stopping_run); }},
               tuning_.timing.close_save_limit, tuning_.timing.quit_run_limit) {}

void Api::show_title_progress(const Json& percent) {
  std::string title = kWindowTitle;
  if (const auto whole = whole_number(percent); whole && *whole >= 0 && *whole <= 100) {
    title = std::to_string(*whole) + " % \u2013 " + title;
  }
  if (const auto window = main_window_.get()) window->set_title(std::move(title));
}

Json Api::folder_access(const std::string& path) const {
  return folder_access_json(check_folder_access(std::filesystem::path(path)));
}

void Api::start_download(const Json& request) {
  const auto path = request.is_object() ? request.find("download_path") : request.end();
  if (path != request.end() && path->is_string() && !path->get_ref<const std::string&>().empty()) {
    const std::string& folder = path->get_ref<const std::string&>();
    if (const auto refused = folder_access_text(check_folder_access(std::filesystem::path(folder)), folder)) {
      page_.showErrorOverlay(msg::kChooseFolderTitle(), *refused);
      return;
    }
  }
  run_.start_download(request);
}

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
