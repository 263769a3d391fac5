#pragma once

// The command line as a user runs it: the real program in a private layout
// (its own config.json, data folder and home), with no display, against the
// simulated cloud over loopback.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/support/child_process.h"
#include "tests/support/cloud_options.h"
#include "tests/support/temp_dir.h"
#include "tools/devcloud/server.h"

namespace brindlo::testing {

using namespace std::chrono_literals;

struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

// Written with its folders made first.
inline void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  write_text(file, text);
}

// Lines of text, each one JSON object.
inline std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest() : options(quick_cloud(24, 2048, 8192, 5)) {
    folder = temp / "media";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(temp / "home");
    // A copy of the program beside its own resources: a link would be
    // followed back to the build tree's.
    std::filesystem::create_directories(temp / "app" / "resources");
    std::error_code error;
    std::filesystem::create_hard_link(BRINDLO_PROGRAM, program(), error);
    if (error) std::filesystem::copy_file(BRINDLO_PROGRAM, program());
  }
  void TearDown() override {
    if (cloud_) cloud_->stop();
  }

  std::filesystem::path program() const { return temp / "app" / "brindlo"; }
  std::filesystem::path data() const { return temp / "local" / "Brindlo"; }

  devcloud::Server& cloud() {
    if (!cloud_) {
      cloud_ = std::make_unique<devcloud::Server>(options);
      cloud_->start();
      configure(cloud_->base_url());
    }
    return *cloud_;
  }

  void configure(const std::string& url) {
    write_file(temp / "app" / "resources" / "config.json",
               Json{{"WORKER_URL", url + "/account/"}, {"GOPRO_API_URL", url}, {"GOPRO_WEB_URL", url}}.dump());
  }

  // The settings the window saved while signed out.
  void saved_settings(const Json& settings) { write_file(data() / "brindlo_settings.json", settings.dump()); }

  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {"HOME=" + (temp / "home").string(),
                                    "LOCALAPPDATA=" + (temp / "local").string(),
                                    "XDG_CONFIG_HOME=" + (temp / "config").string(),
                                    "DISPLAY=",
                                    "WAYLAND_DISPLAY=",
                                    "NO_COLOR=",
                                    "TERM=xterm"};
    for (const auto& entry : extra) {
      const auto name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& own) { return own.starts_with(name); });
      env.push_back(entry);
    }
    return env;
  }

  // Starts the program; its output goes to files that finish() reads.
  pid_t start(const std::vector<std::string>& args, const std::string& input = {},
              const std::vector<std::string>& env = {}) {
    ++runs_;
    const auto in = temp / ("in" + std::to_string(runs_));
    write_text(in, input);
    out_ = temp / ("out" + std::to_string(runs_));
    err_ = temp / ("err" + std::to_string(runs_));
    std::vector<std::string> argv = {program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, environment(env), in, out_, err_);
    EXPECT_GT(pid, 0);
    return pid;
  }

  Finished finish(pid_t pid, std::chrono::milliseconds limit = 30s) {
    Finished done;
    done.code = finish_child(pid, limit).value_or(-1);
    done.out = read_text(out_);
    done.err = read_text(err_);
    return done;
  }

  Finished run(const std::vector<std::string>& args, const std::string& input = {},
               const std::vector<std::string>& env = {}) {
    return finish(start(args, input, env));
  }

  // A backup with the cloud's valid cookie on standard input.
  Finished backup(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    const std::string cookie = cloud().valid_cookie() + "\n";
    args.insert(args.begin(), {"backup", "--cookie-stdin", "--folder", folder.string()});
    return run(args, cookie, env);
  }

  std::vector<std::string> names_in(const std::filesystem::path& where) const {
    auto names = entry_names(where);
    std::sort(names.begin(), names.end());
    return names;
  }

  // stdin, stdout and stderr from and to files; "NAME=" unsets NAME.
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set_env,
                     const std::filesystem::path& in, const std::filesystem::path& out,
                     const std::filesystem::path& err) {
    return spawn_child(argv, {set_env, true, in.string(), out.string(), err.string()});
  }

  TempDir temp;
  devcloud::ServerOptions options;
  std::filesystem::path folder;

 public:
  // Polls `check` until it holds, at most `limit`.
  template <class F>
  static bool eventually(F check, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::unique_ptr<devcloud::Server> cloud_;
  int runs_ = 0;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

}  // namespace brindlo::testing
