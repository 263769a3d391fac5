#pragma once

// The GoPro sign-in object in real WebKit windows against devcloud's login
// page, with the real Secret Service of the test's bus (tests/with-keyring.sh).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account_files.h"
#include "core/js.h"
#include "core/locked.h"
#include "gopro/gopro_plus.h"
#include "gopro/gopro_sign_in.h"
#include "platform/linux/secret_store.h"
#include "shell/api.h"
#include "tests/platform/gui_harness.h"
#include "tests/support/cloud_options.h"
#include "tests/support/fakes.h"
#include "tools/devcloud/server.h"
#include "tools/devcloud/sessions.h"

namespace brindlo::testing {

// Short waits: the same steps, a fraction of the time.
inline SignInTiming short_sign_in_timing() {
  SignInTiming timing;
  timing.first_wait = 300ms;
  timing.poll_interval = 100ms;
  timing.overall_limit = 30s;
  timing.autofill_gap = 300ms;
  timing.password_delay = 30ms;
  timing.submit_delay = 50ms;
  timing.reauth_notice = 50ms;
  timing.window_answer_limit = 5s;
  return timing;
}

// A real window that keeps every script run apart in it.
class RecordingWindow final : public platform::Window {
 public:
  explicit RecordingWindow(std::shared_ptr<platform::Window> real) : real_(std::move(real)) {}
  void eval(std::string script, EvalDone done) override { real_->eval(std::move(script), std::move(done)); }
  void eval_apart(std::string script, std::string only_on_origin, EvalDone done) override {
    real_->eval_apart(std::move(script), std::move(only_on_origin), std::move(done));
  }
  void current_uri(UriDone done) override { real_->current_uri(std::move(done)); }
  void cookies(std::string url, CookiesDone done) override { real_->cookies(std::move(url), std::move(done)); }
  void close() override { real_->close(); }
  bool is_open() const override { return real_->is_open(); }
  // What the scripts run apart said through the window's channel.
  std::vector<std::string> said() const { return said_->get(); }
  std::shared_ptr<Locked<std::vector<std::string>>> said_ = std::make_shared<Locked<std::vector<std::string>>>();

 private:
  std::shared_ptr<platform::Window> real_;
};

// The real toolkit, keeping every window it opens (and how) for the test.
class RecordingToolkit final : public platform::Toolkit {
 public:
  explicit RecordingToolkit(platform::Toolkit& real) : real_(real) {}
  std::shared_ptr<platform::Window> open_window(platform::WindowOptions options) override {
    auto said = std::make_shared<Locked<std::vector<std::string>>>();
    if (options.on_apart_message) {
      options.on_apart_message = [said, real = options.on_apart_message](std::string text) {
        said->with([&](std::vector<std::string>& all) { all.push_back(text); });
        real(std::move(text));
      };
    }
    auto copy = options;
    auto window = std::make_shared<RecordingWindow>(real_.open_window(std::move(options)));
    window->said_ = said;
    std::lock_guard lock(mutex_);
    opened_.push_back({std::move(copy), window});
    return window;
  }
  void choose_folder(TextDone done) override { real_.choose_folder(std::move(done)); }
  void clipboard_text(TextDone done) override { real_.clipboard_text(std::move(done)); }
  void run() override {}

  struct Opened {
    platform::WindowOptions options;
    std::shared_ptr<RecordingWindow> window;
  };
  std::vector<Opened> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  platform::Toolkit& real_;
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
};

// Every page callback as the script it would run.
class PageRecorder {
 public:
  Page page{[this](std::string script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }};
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
  }
  bool has(const std::string& script) const {
    const auto all = scripts();
    return std::find(all.begin(), all.end(), script) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};

class SignInTest : public GuiTest {
 public:
  void TearDown() override {
    end_windows();
    GuiTest::TearDown();
  }

  // Everything afresh but the store, for the next case of a table.
  void fresh() {
    end_windows();
    cloud_.reset();
    toolkit_.reset();
    held_.set({});
    recorder_.clear();
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directory(data_.path());
    protector_ = platform::make_sealing_protector(*store_);
  }

  // A devcloud with this login page; made on first use.
  devcloud::Server& cloud(devcloud::LoginVariant variant = devcloud::LoginVariant::standard,
                          const std::string& prefill = {}) {
    if (!cloud_) {
      auto options = quick_cloud(4, 1000, 2000, 7);
      options.login.variant = variant;
      options.login.prefill = prefill;
      options.login.field_delay = 700ms;
      cloud_ = std::make_unique<devcloud::Server>(options);
      cloud_->start();
    }
    return *cloud_;
  }

  // The object under test, as the program would make it; made on first use.
  GoProSignIn& sign_in() {
    if (!sign_in_) {
      if (!toolkit_) toolkit_ = std::make_unique<RecordingToolkit>(toolkit());
      sign_in_ = std::make_unique<GoProSignIn>(
          GoProSignIn::Needs{*toolkit_, recorder_.page, cloud().base_url(), login_hosts_,
                             [this](const std::string& url) { desktop_.open_url(url); }, data_.path(),
                             [this] { return account_.get(); }, *store_, *protector_,
                             [this](const std::string& cookie) { return GoProPlus(cookie, links()).check(); },
                             [this](std::string cookie) {
                               held_.with([&](std::vector<std::string>& held) { held.push_back(std::move(cookie)); });
                             }},
          timing_);
    }
    return *sign_in_;
  }

  // A restart: a new object (and protector) over the same store and folder.
  void restart() {
    sign_in_.reset();
    protector_ = platform::make_sealing_protector(*store_);
  }

  GoProLinks links() { return GoProLinks{cloud().base_url(), http_, Timing{}}; }
  std::vector<std::string> held() const { return held_.get(); }
  // The same host under its other name: another origin to the window.
  std::string other_origin() {
    const std::string base = cloud().base_url();
    return "http://localhost" + base.substr(base.rfind(':'));
  }
  std::string uri_of(platform::Window& window) {
    testing::Answer<std::string> answer;
    window.current_uri([&](std::optional<std::string> uri) { answer = {true, std::move(uri)}; });
    pump_until([&] { return answer.answered; });
    return answer.value.value_or("");
  }
  // Whether devcloud's media API takes the cookie string as a sign-in.
  bool accepted(const std::string& cookie) {
    sign_in();
    return GoProPlus(cookie, links()).validate();
  }
  std::string user_id() { return devcloud::cookie_value(cloud().valid_cookie(), devcloud::kUserCookie).value_or("?"); }
  bool pump_until_success(std::chrono::milliseconds limit = 20s) {
    return pump_until([&] { return recorder_.has("onAuthSuccess()"); }, limit);
  }
  std::vector<RecordingToolkit::Opened> windows() const {
    return toolkit_ ? toolkit_->opened() : std::vector<RecordingToolkit::Opened>{};
  }
  // The sign-in window once its login page is up.
  std::shared_ptr<RecordingWindow> login_window(std::size_t index = 0) {
    pump_until([&] { return windows().size() > index; });
    if (windows().size() <= index) return nullptr;
    auto window = windows()[index].window;
    poll_eval(*window, "document.title === 'Log in' || null");
    return window;
  }

  // What a user does in the window: types the account's e-mail and password
  // into the standard form and submits it.
  static void sign_in_by_hand(platform::Window& window) {
    eval_now(window,
             std::string("document.querySelector('input[name=email]').value = ") + js::literal(devcloud::kLoginEmail) +
                 "; document.querySelector('input[name=password]').value = " + js::literal(devcloud::kLoginPassword) +
                 "; document.querySelector('form').submit(); 0");
  }

  // A sign-in by auto-fill with remember-me on for this account; the cookie
  // string it captured, or "" when it did not finish.
  std::string remembered_sign_in(const std::string& account) {
    account_.set(account);
    if (!sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword)) return {};
    sign_in().login_gopro_native(true);
    if (!pump_until_success() || held().empty()) return {};
    return held().front();
  }

  // The current account's session file.
  std::filesystem::path session_file() const {
    return data_ / ("gopro_session_" + account_file_id(account_.get()) + ".json");
  }

  void end_windows() {
    // Workers end and close their windows before the windows are waited for.
    sign_in_.reset();
    if (!toolkit_) return;
    for (const auto& opened : toolkit_->opened()) opened.window->close();
    pump_until([&] {
      for (const auto& opened : toolkit_->opened()) {
        if (opened.window->is_open()) return false;
      }
      return true;
    });
  }

  TempDir data_;
  Locked<std::string> account_;
  std::unique_ptr<platform::SecretServiceStore> store_ = platform::make_libsecret_store();
  std::unique_ptr<platform::SecretProtector> protector_ = platform::make_sealing_protector(*store_);
  SignInTiming timing_ = short_sign_in_timing();
  std::vector<std::string> login_hosts_;  // empty: GoPro's origin alone
  PageRecorder recorder_;

  FakeDesktop desktop_;
  std::unique_ptr<devcloud::Server> cloud_;
  std::unique_ptr<RecordingToolkit> toolkit_;
  const net::HttpClient http_;
  std::unique_ptr<GoProSignIn> sign_in_;
  Locked<std::vector<std::string>> held_;
};

// Every file under the folders whose bytes hold any of the needles.
inline std::vector<std::string> files_holding(const std::vector<std::filesystem::path>& folders,
                                              const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  for (const auto& folder : folders) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const std::string text = read_text(it->path());
      for (const auto& needle : needles) {
        if (!needle.empty() && text.find(needle) != std::string::npos) found.push_back(it->path().string());
      }
    }
  }
  return found;
}

// The private folder of this process's web views (see gui_toolkit()).
inline std::vector<std::filesystem::path> web_view_folders() {
  std::vector<std::filesystem::path> folders;
  const std::string prefix = kGuiFolderPrefix + std::to_string(::getpid()) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) folders.push_back(entry.path());
  }
  return folders;
}

}  // namespace brindlo::testing
