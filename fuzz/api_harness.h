#pragma once

// One Api on the test fakes for the fuzz targets that go through it, with its
// data folder in the run's own folder and the GoPro cloud on a closed
// loopback port, so a request that is made fails at once.

#include <memory>
#include <string>

#include "fuzz/input_file.h"
#include "platform/toolkit.h"
#include "shell/api.h"
#include "tests/support/fakes.h"

namespace brindlo::fuzz {

// Keeps only the last script and a count, so a long run does not grow.
class LastScriptWindow final : public platform::Window {
 public:
  void eval(std::string script, EvalDone done) override {
    last = std::move(script);
    ++count;
    if (done) done(std::string("null"));
  }
  void cookies(std::string, CookiesDone done) override { done(std::vector<platform::Cookie>{}); }
  void current_uri(UriDone done) override { done(std::string()); }
  void eval_apart(std::string script, std::string, EvalDone done) override { eval(std::move(script), std::move(done)); }
  void close() override {}
  bool is_open() const override { return true; }

  std::string last;
  std::size_t count = 0;
};

struct ApiHarness {
  ApiHarness()
      : api(
            [] {
              Config config;
              config.worker_url = "http://127.0.0.1:9/";
              config.gopro_api_url = "http://127.0.0.1:9";
              return config;
            }(),
            Paths{folder(), folder()}, Services{toolkit, desktop, os.credentials, os.protector, os.launcher}) {
    api.attach_main_window(window);
  }

  testing::FakeOs os;
  testing::FakeToolkit toolkit;
  testing::FakeDesktop desktop;
  std::shared_ptr<LastScriptWindow> window = std::make_shared<LastScriptWindow>();
  Api api;
};

inline ApiHarness& harness() {
  static ApiHarness* const made = new ApiHarness();  // lives to the end of the run
  return *made;
}

}  // namespace brindlo::fuzz
