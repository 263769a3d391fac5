// The command line's backup against the window's run: the same ten archives
// from the same simulated cloud, one of each in turn over several rounds, each
// into a fresh folder. The command line is timed from its start to its exit,
// the window's run from start_download to its end. Prints "name: value".
//
//   cli_bench RELEASE_PROGRAM
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "shell/api.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"
#include "tools/devcloud/server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr int kArchives = 10;
constexpr int kPerArchive = 8;
// A cloud about as fast as a fast line, with archives of about 100 MiB (a
// few minutes of video), so the figure is about the run and not loopback.
constexpr std::uint64_t kCloudRate = 256ull << 20;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The release program beside resources of its own, pointed at the cloud. The
// login page keeps its https default: a release build takes no plain http
// there, and a backup never opens it.
fs::path lay_out(const fs::path& root, const char* release, const std::string& url) {
  fs::path program = root / "app" / "brindlo";
  fs::create_directories(root / "app" / "resources");
  fs::copy_file(release, program);
  std::ofstream(root / "app" / "resources" / "config.json")
      << brindlo::Json{{"WORKER_URL", url + "/account/"}, {"GOPRO_API_URL", url}}.dump();
  std::ofstream(root / "cookie") << "";
  return program;
}

double command_line_run(const fs::path& root, const fs::path& program, const std::string& cookie,
                        const fs::path& folder) {
  std::ofstream(root / "cookie") << cookie;
  std::vector<std::string> args = {program.string(), "backup",
                                   "--cookie-stdin", "--quiet",
                                   "--folder",       folder.string(),
                                   "--per-zip",      std::to_string(kPerArchive),
                                   "--zips",         std::to_string(kArchives)};
  std::vector<std::string> env = {"HOME=" + (root / "home").string(), "LOCALAPPDATA=" + (root / "local").string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!text.starts_with("HOME=") && !text.starts_with("LOCALAPPDATA=") && !text.starts_with("DISPLAY=")) {
      env.push_back(text);
    }
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (root / "cookie").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("the program did not start");
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the command line's backup failed");
  return took;
}

double window_run(brindlo::Api& api, const fs::path& folder) {
  const auto start = Clock::now();
  api.start_download(brindlo::Json{{"download_path", folder.string()},
                                   {"base_name", ""},
                                   {"per_page", kPerArchive},
                                   {"max_zips", kArchives},
                                   {"retries", 1}});
  if (!api.wait_for_download_end(300s)) throw std::runtime_error("the window's run did not end");
  const double took = seconds_since(start);
  if (api.get_latest_updates()["status"].value("ATTEMPT_STATUS", "") != "All 10 zips downloaded successfully!") {
    throw std::runtime_error("the window's run failed");
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cli_bench RELEASE_PROGRAM\n");
    return 2;
  }
  try {
    brindlo::testing::TempDir temp("brindlo-cli-bench-");
    devcloud::ServerOptions options;
    options.library.items = std::size_t{kArchives} * kPerArchive;
    options.library.min_size = 8 << 20;
    options.library.max_size = 16 << 20;
    options.library.seed = 3;
    devcloud::Server cloud(options);
    cloud.start();
    cloud.add_fault(devcloud::Fault::slow(devcloud::Endpoint::media_zip, kCloudRate));
    const fs::path program = lay_out(temp.path(), argv[1], cloud.base_url());

    brindlo::testing::FakeToolkit toolkit;
    brindlo::testing::FakeDesktop desktop;
    brindlo::testing::FakeOs os;
    brindlo::Config config;
    config.worker_url = cloud.base_url() + "/account/";
    config.gopro_api_url = cloud.base_url();
    brindlo::Api api(config, brindlo::Paths{temp / "base", temp / "window-data"},
                     brindlo::Services{toolkit, desktop, os.credentials, os.protector, os.launcher});
    api.attach_main_window(std::make_shared<brindlo::testing::FakeWindow>());
    toolkit.clipboard = cloud.valid_cookie();
    api.get_clipboard_cookie();

    std::vector<double> ratios;
    std::vector<double> cli_times;
    std::vector<double> window_times;
    for (int round = 0; round < kRounds; ++round) {
      const fs::path cli_folder = temp / ("cli" + std::to_string(round));
      const fs::path window_folder = temp / ("window" + std::to_string(round));
      fs::create_directories(cli_folder);
      fs::create_directories(window_folder);
      // Each goes first in turn, so neither always meets a warm cloud.
      double cli = 0;
      double window = 0;
      if (round % 2 == 0) {
        cli = command_line_run(temp.path(), program, cloud.valid_cookie(), cli_folder);
        window = window_run(api, window_folder);
      } else {
        window = window_run(api, window_folder);
        cli = command_line_run(temp.path(), program, cloud.valid_cookie(), cli_folder);
      }
      cli_times.push_back(cli);
      window_times.push_back(window);
      ratios.push_back(cli / window);
      fs::remove_all(cli_folder);
      fs::remove_all(window_folder);
    }
    std::printf("cli_backup_seconds: %.3f\n", median(cli_times));
    std::printf("window_run_seconds: %.3f\n", median(window_times));
    std::printf("cli_backup_vs_window_run: %.3f\n", median(ratios));
    cloud.stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cli_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
