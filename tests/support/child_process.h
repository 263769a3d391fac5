#pragma once

// Child processes for tests and benches: started without a shell, waited for
// within a limit, never left behind.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brindlo::testing {

// How a child starts: its environment is ours with the "NAME=value" entries
// of `set_env` in place of ours ("NAME=" sets it empty, or with `empty_unsets`
// leaves it out); its stdin, stdout and stderr are files (stdout and stderr
// made or emptied), stderr ours when none is given.
struct ChildSetup {
  std::vector<std::string> set_env;
  bool empty_unsets = false;
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::optional<std::string> err;
};

// Starts argv[0] (looked up on PATH when it names no folder), without a
// shell. -1 when it cannot start.
inline pid_t spawn_child(const std::vector<std::string>& argv, const ChildSetup& setup) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto replaces = [&](const std::string& own) { return text.starts_with(own.substr(0, own.find('=') + 1)); };
    if (std::none_of(setup.set_env.begin(), setup.set_env.end(), replaces)) env_text.push_back(text);
  }
  for (const auto& entry : setup.set_env) {
    if (!setup.empty_unsets || !entry.ends_with("=")) env_text.push_back(entry);
  }
  std::vector<std::string> args = argv;
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  auto env = pointers(env_text);
  auto arg_list = pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, setup.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, setup.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (setup.err) posix_spawn_file_actions_addopen(&actions, 2, setup.err->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, arg_list[0], &actions, nullptr, arg_list.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Starts argv[0] with stdin and stdout on /dev/null, and stderr too when
// `quiet`, in our environment with the "NAME=value" entries of `set_env` in
// place of ours. -1 when it cannot start.
inline pid_t start_child(const std::vector<std::string>& argv, const std::vector<std::string>& set_env = {},
                         bool quiet = false) {
  ChildSetup setup;
  setup.set_env = set_env;
  if (quiet) setup.err = "/dev/null";
  return spawn_child(argv, setup);
}

// The child's exit code (128 + the signal that ended it), or nothing when it
// has not ended within `limit`: then it is killed and reaped.
inline std::optional<int> finish_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace brindlo::testing
