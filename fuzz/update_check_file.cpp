// The update check file, read to decide whether a week has passed. A check
// that is due goes to a closed loopback port and fails at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/input_file.h"
#include "fuzz/net_harness.h"
#include "net/http.h"
#include "platform/launcher.h"
#include "shell/page.h"
#include "update/updater.h"

namespace {

class NoLauncher final : public brindlo::platform::Launcher {
 public:
  void start(const brindlo::platform::InputFile&, const std::string&) override {}
};

struct Harness {
  Harness() : http(), page([](const std::string&) {}) {}
  brindlo::net::HttpClient http;
  brindlo::Page page;
  NoLauncher launcher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brindlo::fuzz::write_input("last_update_check.json", brindlo::fuzz::text(data, size));
  Harness& h = brindlo::fuzz::net_harness<Harness>();
  // One updater per input: its end waits for the check it started, so nothing
  // of this input is still running when the next one begins.
  brindlo::Updater updater(
      {"http://127.0.0.1:9/version.json", "1.0.0", ""},
      {h.http, h.page, h.launcher, [] {}, [] { return false; }, brindlo::fuzz::folder(), brindlo::fuzz::folder(),
       [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); }});
  updater.check_for_updates(false);
  return 0;
}
