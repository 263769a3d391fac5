#pragma once

// The simulated cloud as a process of its own, and the real Api signed in to
// it on the fakes, for the benches that run downloads end to end.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/api.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"

namespace brindlo::bench {

struct Cloud {
  pid_t pid = -1;
  std::string url;
  std::string cookie;
  std::filesystem::path log;  // its stderr

  // Starts `program` with `args`; an empty cookie when it did not start.
  Cloud(const char* program, const std::vector<std::string>& args, const std::filesystem::path& folder)
      : log(folder / "devcloud.log") {
    const std::filesystem::path out = folder / "devcloud.out";
    pid = fork();
    if (pid == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(log.c_str(), "w", stderr);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    for (int i = 0; i < 300 && cookie.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream in(out);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("url=", 0) == 0) url = line.substr(4);
        if (line.rfind("cookie=", 0) == 0) cookie = line.substr(7);
      }
    }
  }
  ~Cloud() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    testing::finish_child(pid, std::chrono::seconds(10));
  }
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;
};

// The Api on the fakes, signed in to the cloud through the clipboard.
struct App {
  App(const Cloud& cloud, const std::filesystem::path& folder)
      : api(config_for(cloud), {folder, folder},
            Services{toolkit, desktop, os.credentials, os.protector, os.launcher}) {
    toolkit.clipboard = cloud.cookie;
    api.get_clipboard_cookie();
  }
  static Config config_for(const Cloud& cloud) {
    Config config;
    config.gopro_api_url = cloud.url;
    return config;
  }

  testing::FakeToolkit toolkit;
  testing::FakeDesktop desktop;
  testing::FakeOs os;
  Api api;
};

}  // namespace brindlo::bench
