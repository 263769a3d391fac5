#include "shell/api.h"

namespace brindlo {

Api::Api(Config config, Paths paths, Services services, Tuning tuning)
    : config_(std::move(config)),
      paths_(std::move(paths)),
      services_(services),
      tuning_(std::move(tuning)),
      http_(tuning_.trust),
      page_([this](std::string script) { run_in_main_window(std::move(script)); }) {}

Api::~Api() {
  cancel_flag_.store(true);
  std::thread run;
  {
    std::lock_guard lock(download_thread_.mutex);
    run = std::move(download_thread_.thread);
  }
  if (run.joinable()) run.join();
}

void Api::attach_main_window(std::shared_ptr<platform::Window> window) { main_window_.set(std::move(window)); }

void Api::run_in_main_window(std::string script) {
  // Copy the handle out so the lock is not held while the toolkit works.
  if (const auto window = main_window_.get()) window->eval(std::move(script));
}

}  // namespace brindlo
