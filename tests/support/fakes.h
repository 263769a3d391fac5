#pragma once

// Stand-ins for the OS facilities, for suites that run without a display.
// Real windows are tested in tests/platform and tests/e2e.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/toolkit.h"

namespace brindlo::testing {

// Records every script the back end runs in it.
class FakeWindow final : public platform::Window {
 public:
  void eval(std::string script, EvalDone done) override {
    if (on_script) on_script(script);
    {
      std::lock_guard lock(mutex_);
      scripts_.push_back(std::move(script));
    }
    changed_.notify_all();
    if (done) done(std::string("null"));
  }
  void cookies(CookiesDone done) override { done(std::vector<platform::Cookie>{}); }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }

  // Runs on the calling thread before the script is recorded: lets a test
  // act at an exact point of a run. Set it before the run starts.
  std::function<void(const std::string& script)> on_script;

  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> scripts_;
  std::atomic<bool> open_ = true;  // closed from any thread
};

class FakeToolkit final : public platform::Toolkit {
 public:
  std::shared_ptr<platform::Window> open_window(platform::WindowOptions) override {
    return std::make_shared<FakeWindow>();
  }
  void choose_folder(TextDone done) override { done(folder); }
  void choose_folder_in(const std::string& start, TextDone done) override {
    started_in = start;
    done(folder);
  }
  void clipboard_text(TextDone done) override { done(clipboard); }
  void run() override {}

  std::optional<std::string> folder;
  std::string started_in;  // the folder the last dialog opened in
  std::optional<std::string> clipboard = std::string();
};

class FakeDesktop final : public platform::Desktop {
 public:
  bool open_path(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex);
    opened.push_back(path.string());
    return opens;
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    notified.push_back(title + "\n" + body);
  }
  void open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::string> notified;
  bool opens = true;
};

}  // namespace brindlo::testing
