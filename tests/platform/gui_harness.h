#pragma once

// A real GTK toolkit for the test process, and bounded ways to drive its loop
// from the test's main thread.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/gtk_toolkit.h"
#include "tests/support/temp_dir.h"

namespace brindlo::testing {

using namespace std::chrono_literals;

inline constexpr const char* kGuiFolderPrefix = "brindlo-gui-";

// WebKit's helper processes may still write into a test process's folder just
// after it has gone, so each run also removes those of ended test processes.
inline void remove_folders_of_ended_runs() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    const std::string name = entry.path().filename();
    if (name.rfind(kGuiFolderPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + std::strlen(kGuiFolderPrefix), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
}

// One toolkit per process, as in the program. Its web data lives in a private
// folder that goes when the process ends.
inline platform::Toolkit* gui_toolkit() {
  static const bool swept = (remove_folders_of_ended_runs(), true);
  (void)swept;
  static TempDir data(kGuiFolderPrefix + std::to_string(::getpid()) + "-");
  static platform::Toolkit* toolkit = [] {
    // The web views must never reach out through a proxy: tests talk to loopback only.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    // GTK and its helpers keep their files (recently used folders, settings,
    // caches) in the test's folder rather than the user's home.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const auto folder = data / name;
      std::filesystem::create_directories(folder);
      ::setenv(name, folder.c_str(), 1);
    }
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    platform::GtkToolkitOptions options;
    options.data_folder = data / "webview-data";
    options.cache_folder = data / "webview-cache";
    options.app_version = "1.0.0";
    std::string error;
    return platform::make_gtk_toolkit(options, error).release();
  }();
  return toolkit;
}

// Iterates the default main context until `done` holds or `limit` passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // A ticking source, so a blocking iteration wakes up to look at the clock.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// What an asynchronous call answered, if it answered at all.
template <class T>
struct Answer {
  bool answered = false;
  std::optional<T> value;
};

inline Answer<std::string> eval_now(platform::Window& window, const std::string& script) {
  auto answer = std::make_shared<Answer<std::string>>();
  window.eval(script, [answer](std::optional<std::string> json) {
    answer->answered = true;
    answer->value = std::move(json);
  });
  pump_until([&] { return answer->answered; });
  return *answer;
}

// Evaluates `script` until it gives something other than null.
inline std::optional<std::string> poll_eval(platform::Window& window, const std::string& script,
                                            std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto answer = eval_now(window, script);
    if (answer.value && *answer.value != "null") return answer.value;
    pump_for(20ms);
  }
  return std::nullopt;
}

inline std::string file_uri(const std::filesystem::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

// The page every window test opens unless it needs its own.
inline constexpr const char* kTestPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title>
<script>
  window.pageValue = 41;
  window.bones = [];
  function dropBone(n) { window.bones.push(n); }
</script></head><body>test page</body></html>
)";

// Fixture: a folder with the test page, and windows that are closed after the test.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_ = gui_toolkit();
    ASSERT_NE(toolkit_, nullptr) << "these tests need a display (set DISPLAY, e.g. to a private Xvfb)";
    write_text(page(), kTestPage);
  }

  void TearDown() override {
    for (const auto& window : windows_) window->close();
    pump_until([&] {
      for (const auto& window : windows_) {
        if (window->is_open()) return false;
      }
      return true;
    });
  }

  platform::Toolkit& toolkit() { return *toolkit_; }
  std::filesystem::path page() const { return dir_ / "index.html"; }
  const TempDir& dir() const { return dir_; }

  // Opens a window and remembers it for closing.
  std::shared_ptr<platform::Window> open(platform::WindowOptions options) {
    auto window = toolkit_->open_window(std::move(options));
    windows_.push_back(window);
    return window;
  }

  platform::WindowOptions page_options() {
    platform::WindowOptions options;
    options.title = "brindlo test window";
    options.width = 400;
    options.height = 300;
    options.file = page();
    return options;
  }

 private:
  platform::Toolkit* toolkit_ = nullptr;
  TempDir dir_;
  std::vector<std::shared_ptr<platform::Window>> windows_;
};

}  // namespace brindlo::testing
