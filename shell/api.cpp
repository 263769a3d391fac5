#include "shell/api.h"

namespace brindlo {

Api::Api(Config config, Paths paths, Services services, Tuning tuning)
    : config_(std::move(config)),
      paths_(std::move(paths)),
      tuning_(std::move(tuning)),
      http_(tuning_.trust),
      page_([this](std::string script) { run_in_main_window(std::move(script)); }),
      desktop_(services.toolkit, services.desktop, page_),
      settings_(paths_.data, paths_.base, [this] { return current_email(); }),
      gopro_(services.toolkit, page_, http_, config_.gopro_api_url, tuning_.timing),
      run_(gopro_, page_, status_state_, http_, config_.gopro_api_url, tuning_.timing, tuning_.between_check_and_claim),
      closing_({page_, [this] { return run_.running(); }, [this] { run_.cancel_download(); },
                [this](std::chrono::milliseconds limit) { return run_.wait_for_end(limit); },
                [this] {
                  if (const auto window = main_window_.get()) window->close();
                }},
               tuning_.timing.close_save_limit, tuning_.timing.quit_run_limit) {}

void Api::attach_main_window(std::shared_ptr<platform::Window> window) { main_window_.set(std::move(window)); }

void Api::run_in_main_window(std::string script) {
  // Copy the handle out so the lock is not held while the toolkit works.
  if (const auto window = main_window_.get()) window->eval(std::move(script));
}

}  // namespace brindlo
