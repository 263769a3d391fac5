// Costs of the shell's hot paths, printed as "name: value" lines:
// encoding a page callback, one bridge call end to end on its own thread,
// and one atomic JSON file write.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/js.h"
#include "core/json.h"
#include "shell/api.h"
#include "shell/bridge.h"
#include "tests/support/fakes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the mean, not the median, so one slow round shifts the figure. The loop's own cost is
// included, and rounds must be above zero because it divides the total.
template <class F>
double nanoseconds_per(int rounds, F&& work) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) work(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main() {
  using namespace brindlo;

  std::string text;
  // Quotes, a backslash, a newline and non-ASCII characters, 64 times over, so the encoder has
  // escaping to do.
  for (int i = 0; i < 64; ++i) text += "Zip \"12\" of 40 \\ done\n\u00e9\u2028";
  // Summing the encoded sizes keeps the results in use; the exit code reads the sum.
  size_t sink = 0;
  const double encode_ns = nanoseconds_per(
      20000, [&](int i) { sink += js::call("updateProgressBar", 37.5 + i, "12.34", "100.00", text).size(); });

  testing::FakeToolkit toolkit;
  testing::FakeDesktop desktop;
  testing::FakeOs os;
  Api api(Config{}, Paths{}, Services{toolkit, desktop, os.credentials, os.protector, os.launcher});
  Bridge bridge(api, all_operations());
  std::mutex mutex;
  std::condition_variable settled;
  int answered = 0;
  const int calls = 2000;
  const double call_ns = nanoseconds_per(calls, [&](int i) {
    bridge.handle(R"({"id":1,"method":"get_latest_updates","params":[]})", [&](bool, const std::string&) {
      {
        std::lock_guard lock(mutex);
        ++answered;
      }
      settled.notify_one();
    });
    // Waits for this call's own answer before the next starts, so calls never overlap: call 0
    // needs answered to reach 1. An answer that arrives before the wait still counts, since the
    // predicate is checked first.
    std::unique_lock lock(mutex);
    settled.wait(lock, [&] { return answered > i; });
  });

  const auto folder = std::filesystem::temp_directory_path() / "brindlo-bench";
  std::filesystem::create_directories(folder);
  Json settings = Json::object();
  for (int i = 0; i < 100; ++i) settings["key" + std::to_string(i)] = "value \u00e9 " + std::to_string(i);
  // Each write after the first replaces an existing file.
  const double write_ns = nanoseconds_per(200, [&](int) { write_json_file(folder / "settings.json", settings); });
  std::filesystem::remove_all(folder);

  std::printf("callback_encode_ns: %.0f\n", encode_ns);
  std::printf("bridge_call_roundtrip_us: %.1f\n", call_ns / 1000.0);
  std::printf("json_file_write_us: %.1f\n", write_ns / 1000.0);
  return sink == 0 ? 1 : 0;
}
