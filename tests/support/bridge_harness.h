#pragma once

// An Api on the fakes, with a recording main window, for bridge tests.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "shell/api.h"
#include "shell/bridge.h"
#include "tests/support/fakes.h"

namespace brindlo::testing {

struct Reply {
  bool ok = false;
  std::string payload;
};

inline Config test_config() {
  Config config;
  config.worker_url = "https://worker.example.test/";
  config.app_version = "4.5.6";
  return config;
}

struct ApiHarness {
  explicit ApiHarness(Config config = test_config())
      : api(std::move(config), Paths{"/nonexistent/base", "/nonexistent/data"},
            Services{toolkit, desktop, os.credentials, os.protector, os.launcher}) {
    api.attach_main_window(window);
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(desktop.mutex);
    return desktop.opened;
  }

  FakeToolkit toolkit;
  FakeDesktop desktop;
  FakeOs os;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  Api api;
};

// Runs each call on the calling thread, so a test sees its reply at once.
inline void run_inline(std::function<void()> work) { work(); }

// A bridge message as the page script sends it. The arguments come as a list
// so that a single one is never taken for the whole params value.
inline std::string message(const std::string& method, const std::vector<Json>& params = {}) {
  Json list = Json::array();
  for (const auto& param : params) list.push_back(param);
  return Json::object({{"id", 1}, {"method", method}, {"params", list}}).dump();
}

}  // namespace brindlo::testing
