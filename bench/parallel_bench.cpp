// A stretch of the demo library (its seed, sizes and dates) from a simulated
// cloud that sends each connection at most 20 MiB/s, fetched by the real Api
// three archives at once and one at a time, one run each, each into a folder
// of its own. Prints "name: value".
//
//   parallel_bench DEVCLOUD_PROGRAM [FOLDER [AT_ONCE]]
//   (FOLDER: default /var/tmp, or $BENCH_DIR; AT_ONCE: default 3)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_cloud.h"
#include "net/http.h"
#include "shell/api.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr long long kPerPage = 3;
constexpr long long kArchives = 24;

// Seconds for one whole run, or a negative number when it did not succeed.
double timed_run(brindlo::Api& api, const fs::path& folder, int at_once, std::string& result) {
  fs::create_directories(folder);
  const brindlo::Json request{
      {"download_path", folder.string()}, {"per_page", kPerPage},    {"max_zips", kArchives}, {"retries", 3},
      {"archives_at_once", at_once},      {"after_download", "keep"}};
  const auto start = Clock::now();
  api.start_download(request);
  if (!api.wait_for_download_end(std::chrono::minutes(20))) {
    result = "timed out";
    return -1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result = api.get_latest_updates()["status"].value("ATTEMPT_STATUS", std::string());
  return result.rfind("All ", 0) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parallel_bench DEVCLOUD_PROGRAM [FOLDER]\n");
    return 2;
  }
  const char* env = std::getenv("BENCH_DIR");
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path(env != nullptr ? env : "/var/tmp");
  std::string pattern = (base / "brindlo-parallel-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  brindlo::net::global_init();
  std::string parallel_result;
  std::string sequential_result;
  double parallel = -1;
  double sequential = -1;
  {
    const brindlo::bench::Cloud cloud(argv[1],
                                      {"--items", "360", "--seed", "2024", "--min-size", "2M", "--max-size", "96M",
                                       "--from", "2019-03-01", "--to", "2026-12-01", "--rate-per-connection", "20"},
                                      root);
    if (cloud.cookie.empty()) {
      std::fprintf(stderr, "the simulated cloud did not start\n");
      return 1;
    }
    brindlo::bench::App app(cloud, root);
    const int at_once = argc > 3 ? std::atoi(argv[3]) : 3;
    parallel = timed_run(app.api, root / "several", at_once, parallel_result);
    sequential = timed_run(app.api, root / "one", 1, sequential_result);
  }
  fs::remove_all(root);
  std::printf("library_time_parallel_result: %s\n", parallel_result.c_str());
  std::printf("library_time_sequential_result: %s\n", sequential_result.c_str());
  std::printf("library_time_parallel_s: %.1f\n", parallel);
  std::printf("library_time_sequential_s: %.1f\n", sequential);
  if (parallel <= 0 || sequential <= 0) return 1;
  std::printf("library_time_parallel_vs_sequential: %.2f\n", parallel / sequential);
  return 0;
}
