#pragma once

// Stand-ins for the OS facilities, for suites that run without a display.
// Real windows are tested in tests/platform and tests/e2e.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/launcher.h"
#include "platform/secrets.h"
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
  void cookies(std::string, CookiesDone done) override { done(std::vector<platform::Cookie>{}); }
  void current_uri(UriDone done) override { done(std::string()); }
  void eval_apart(std::string script, std::string, EvalDone done) override { eval(std::move(script), std::move(done)); }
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

// A credential store in memory.
class MemoryCredentials final : public platform::CredentialStore {
 public:
  bool set(const std::string& service, const std::string& entry, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    entries_[{service, entry}] = secret;
    return true;
  }
  std::optional<std::string> get(const std::string& service, const std::string& entry) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({service, entry});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Protection as it is without a Secret Service: nothing can be protected, and
// plain values from earlier versions still read.
class NoProtection final : public platform::SecretProtector {
 public:
  std::optional<std::string> protect(std::string_view, std::string_view) override { return std::nullopt; }
  std::optional<std::string> unprotect(std::string_view stored, std::string_view) override {
    return std::string(stored);
  }
  bool is_protected(std::string_view) const override { return false; }
};

// Records what it was asked to start and starts nothing.
class RecordingLauncher final : public platform::Launcher {
 public:
  void start(const platform::InputFile&, const std::string& name) override {
    std::lock_guard lock(mutex);
    started.push_back(name);
  }
  std::mutex mutex;
  std::vector<std::string> started;
};

// The secret and launching facilities a whole Api needs, all stand-ins.
struct FakeOs {
  MemoryCredentials credentials;
  NoProtection protector;
  RecordingLauncher launcher;
};

}  // namespace brindlo::testing
