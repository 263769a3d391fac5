// The media catalogue and the download run at library scale, against the
// simulated cloud as a process of its own: listing a 100k-item library,
// reading its cache back, and a run of ten archives. Prints "name: value".
//
//   catalogue_bench DEVCLOUD_PROGRAM
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/bench_cloud.h"
#include "library/catalogue.h"
#include "library/media_cache.h"
#include "net/http.h"
#include "shell/api.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Python reading the same cache with its json module, one load each time it
// is asked, so that its rounds can alternate with ours.
class PythonLoader {
 public:
  explicit PythonLoader(const fs::path& cache) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      const std::string script =
          "import json, sys, time\n"
          "for _ in sys.stdin:\n"
          "    t = time.perf_counter()\n"
          "    with open(sys.argv[1]) as f:\n"
          "        json.load(f)\n"
          "    print((time.perf_counter() - t) * 1000, flush=True)\n";
      execl("/usr/bin/python3", "python3", "-c", script.c_str(), cache.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    ask_ = fdopen(to_child[1], "w");
    answer_ = fdopen(from_child[0], "r");
  }
  PythonLoader(const PythonLoader&) = delete;
  PythonLoader& operator=(const PythonLoader&) = delete;
  ~PythonLoader() {
    if (ask_ != nullptr) std::fclose(ask_);  // end of input ends the loop
    if (answer_ != nullptr) std::fclose(answer_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // One load's milliseconds; 0 when Python could not run.
  double load_ms() {
    double ms = 0;
    if (ask_ == nullptr || answer_ == nullptr) return 0;
    std::fputs("go\n", ask_);
    std::fflush(ask_);
    if (std::fscanf(answer_, "%lf", &ms) != 1) return 0;
    return ms;
  }

 private:
  pid_t pid_ = -1;
  FILE* ask_ = nullptr;
  FILE* answer_ = nullptr;
};

long count_lines(const fs::path& file, const std::string& needle) {
  std::ifstream in(file);
  long count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

// Waits for the run's last word, up to the limit.
std::string wait_for_run(brindlo::Api& api, const char* key, const std::string& prefix, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    std::string text = api.get_latest_updates()["status"][key].get<std::string>();
    if (text.rfind(prefix, 0) == 0 || text.rfind("A critical", 0) == 0 || text.rfind("Download failed", 0) == 0) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "timed out";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: catalogue_bench DEVCLOUD_PROGRAM\n");
    return 2;
  }
  brindlo::net::global_init();
  char pattern[] = "/var/tmp/brindlo-catalogue-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  auto cloud = std::make_unique<brindlo::bench::Cloud>(
      argv[1],
      std::vector<std::string>{"--items", "100000", "--min-size", "256K", "--max-size", "4M", "--seed", "11", "--log"},
      folder);
  if (cloud->cookie.empty()) {
    std::fprintf(stderr, "the simulated cloud did not start\n");
    return 1;
  }
  brindlo::bench::App app(*cloud, folder);
  brindlo::Api& api = app.api;

  // Listing the whole library: a run that may make no archive lists and caches.
  const fs::path downloads = folder / "downloads";
  fs::create_directories(downloads);
  brindlo::Json request{{"download_path", downloads.string()}, {"per_page", 10}, {"max_zips", 0}, {"retries", 1}};
  const long requests_before = count_lines(cloud->log, "/media/search");
  const double cpu_before = cpu_seconds();
  const auto wall_before = Clock::now();
  api.start_download(request);
  const std::string listed = wait_for_run(api, "FOUND_STATUS", "No new media found.", 300);
  const double listing_wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const double listing_cpu = cpu_seconds() - cpu_before;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server's log catches up
  const long requests = count_lines(cloud->log, "/media/search") - requests_before;

  // Reading the cache back, filtering by date and slicing, as each later run
  // does; each round against Python's json module reading the same file just
  // before, so that what the machine does meanwhile moves both alike. The
  // figure is the median of the rounds' ratios.
  const fs::path cache = downloads / "gopro_media_cache.json";
  std::vector<double> load_ms;
  std::vector<double> python_ms;
  std::vector<double> ratios;
  size_t kept = 0;
  PythonLoader python(cache);
  python.load_ms();  // warms its imports and the page cache
  // A folder that already holds the library's older half, as the record tells it.
  std::unordered_set<std::string> held;
  {
    const brindlo::MediaList list = brindlo::load_media_cache(cache);
    for (std::size_t i = list.items.size() / 2; i < list.items.size(); ++i) held.insert(list.items[i].id);
  }
  for (int round = 0; round < 9; ++round) {
    python_ms.push_back(python.load_ms());
    const auto start = Clock::now();
    const brindlo::MediaList list = brindlo::load_media_cache(cache);
    const auto range =
        brindlo::parse_date_filter(brindlo::Json{{"type", "custom"}, {"range", "2019-01-01 to 2023-12-31"}},
                                   brindlo::Day(std::chrono::year(2026) / 12 / 20));
    kept = brindlo::select_media(list.items, range, {}, LLONG_MAX).size() +
           brindlo::select_media(list.items, std::nullopt, held, 1000).size();
    load_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (python_ms.back() > 0) ratios.push_back(load_ms.back() / python_ms.back());
  }

  // Ten archives end to end, from the cache.
  request["max_zips"] = 10;
  const auto run_start = Clock::now();
  api.start_download(request);
  const std::string ran = wait_for_run(api, "ATTEMPT_STATUS", "All 10 zips", 600);
  const double run_seconds = std::chrono::duration<double>(Clock::now() - run_start).count();
  std::uintmax_t run_bytes = 0;
  for (const auto& entry : fs::directory_iterator(downloads)) {
    if (entry.path().extension() == ".zip") run_bytes += entry.file_size();
  }

  cloud.reset();
  fs::remove_all(folder);

  std::printf("catalogue_listing_result: %s\n", listed.c_str());
  std::printf("catalogue_listing_requests_100k: %ld\n", requests);
  std::printf("catalogue_listing_s_100k: %.2f\n", listing_wall);
  std::printf("catalogue_client_ms_per_page: %.3f\n",
              listing_cpu * 1000.0 / static_cast<double>(std::max(1L, requests - 1)));
  std::printf("catalogue_load_filter_ms_100k: %.1f\n", median(load_ms));
  std::printf("catalogue_python_json_load_ms_100k: %.1f\n", python_ms.empty() ? 0.0 : median(python_ms));
  std::printf("catalogue_load_vs_python_json: %.2f\n", ratios.empty() ? 0.0 : median(ratios));
  std::printf("catalogue_selected_items: %zu\n", kept);
  std::printf("run_ten_archives_result: %s\n", ran.c_str());
  std::printf("run_ten_archives_s: %.2f\n", run_seconds);
  std::printf("run_ten_archives_mib_s: %.0f\n", static_cast<double>(run_bytes) / 1048576.0 / run_seconds);
  return 0;
}
