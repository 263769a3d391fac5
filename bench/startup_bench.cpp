// Start-up to first paint, seen from outside as a user sees it: the time from
// starting the process to the first moment its window shows anything but one
// flat colour. Brindlo (release build, its own resources and a loopback
// configuration, an empty data folder) against a bare WebKitGTK window showing
// a simple page, alternating: the medians of each, and the median of the
// rounds' ratios. Needs a display (tests/with-display.sh).
//
//   startup_bench BRINDLO BARE_WEBKIT RESOURCES
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/x11_windows.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 11;
constexpr auto kPollEvery = 4ms;
constexpr auto kPaintLimit = 30s;
constexpr auto kExitLimit = 10s;
constexpr const char* kBrindloTitle = "Brindlo! - GoPro Downloader";
constexpr const char* kBareTitle = "bare webkit under the start-up bench";

struct Contender {
  std::vector<std::string> argv;
  std::string title;
};

// One start: milliseconds to the first painted frame, or nothing.
std::optional<double> measure(Display* display, const Contender& contender, const fs::path& local) {
  fs::remove_all(local);
  fs::create_directories(local);
  const auto begin = Clock::now();
  const pid_t pid = brindlo::testing::start_child(contender.argv, {"LOCALAPPDATA=" + local.string()}, true);
  if (pid < 0) return std::nullopt;
  std::optional<double> elapsed;
  Window window = 0;
  while (Clock::now() - begin < kPaintLimit) {
    if (window == 0) window = brindlo::x11::find(display, contender.title);
    if (window != 0 && brindlo::x11::painted(display, window)) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      break;
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  if (window != 0) brindlo::x11::close(display, window);
  brindlo::testing::finish_child(pid, kExitLimit);
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: startup_bench BRINDLO BARE_WEBKIT RESOURCES\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup_bench needs a display\n");
    return 1;
  }
  brindlo::x11::tolerate_vanished_windows();
  const fs::path root = fs::temp_directory_path() / ("brindlo-startup-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "app");
  fs::copy_file(argv[1], root / "app" / "brindlo");
  fs::copy(argv[3], root / "app" / "resources", fs::copy_options::recursive);
  std::ofstream(root / "app" / "resources" / "config.json", std::ios::trunc)
      << R"({"WORKER_URL": "http://127.0.0.1:9/", "VERSION_CHECK_URL": ""})";
  std::ofstream(root / "page.html") << "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
                                       "<body style=\"font-family: sans-serif\"><h1>Bare WebKit</h1>"
                                       "<p>One simple page, for the start-up bench.</p></body></html>";

  const Contender brindlo{{(root / "app" / "brindlo").string()}, kBrindloTitle};
  const Contender bare{{argv[2], kBareTitle, (root / "page.html").string(), (root / "bare-data").string()}, kBareTitle};
  std::vector<double> brindlo_ms;
  std::vector<double> bare_ms;
  bool failed = false;
  // One round to warm the file cache, not counted; then alternate.
  for (int round = 0; round <= kRounds && !failed; ++round) {
    const auto ours = measure(display, brindlo, root / "local");
    const auto theirs = measure(display, bare, root / "bare-data");
    failed = !ours || !theirs;
    if (round > 0 && !failed) {
      brindlo_ms.push_back(*ours);
      bare_ms.push_back(*theirs);
    }
  }
  XCloseDisplay(display);
  fs::remove_all(root);
  if (failed) {
    std::fprintf(stderr, "startup_bench: a window did not paint within %lld s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kPaintLimit).count()));
    return 1;
  }
  // The ratio of each round's pair, started one after the other, so a
  // machine that speeds up or slows down between rounds moves both alike.
  std::vector<double> ratios;
  for (size_t i = 0; i < brindlo_ms.size(); ++i) ratios.push_back(brindlo_ms[i] / bare_ms[i]);
  std::printf("startup_to_first_paint_ms: %.0f\n", median(brindlo_ms));
  std::printf("startup_bare_webkit_ms: %.0f\n", median(bare_ms));
  std::printf("startup_vs_bare_webkit: %.2f\n", median(ratios));
  return 0;
}
