#pragma once

#include <functional>
#include <string>

#include "shell/js.h"

namespace brindlo {

// The page's callbacks, one method each, so that a callback's name and the
// kinds of its arguments are fixed in one place. Each runs as a one-line
// script in the main window; any thread may call them.
class Page {
 public:
  using Deliver = std::function<void(std::string script)>;
  explicit Page(Deliver deliver) : deliver_(std::move(deliver)) {}
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  // The command line's page reports to the terminal instead: each callback
  // may be taken over.
  virtual ~Page() = default;

  virtual void updateProgressBar(double percent, const std::string& current_mb, const std::string& total_mb,
                                 const std::string& speed_mb_per_s) {
    run("updateProgressBar", percent, current_mb, total_mb, speed_mb_per_s);
  }
  virtual void dropBone(long long archive_number) { run("dropBone", archive_number); }
  virtual void onAuthSuccess() { run("onAuthSuccess"); }
  virtual void showErrorOverlay(const std::string& title, const std::string& message) {
    run("showErrorOverlay", title, message);
  }
  virtual void hideErrorOverlay() { run("hideErrorOverlay"); }
  // The user closed the GoPro sign-in window before signing in.
  virtual void onGoProLoginCancelled() { run("onGoProLoginCancelled"); }
  virtual void showAuthRequiredDialog() { run("showAuthRequiredDialog"); }
  // The page passes the current value of its own isTourActive.
  virtual void showAuthError(const std::string& message) {
    run("showAuthError", message, js::PageVariable{"isTourActive"});
  }
  // Self-update: what the version feed said, and how the installer download goes.
  virtual void onUpdateCheckComplete(const Json& info) { run("onUpdateCheckComplete", info); }
  virtual void onUpdateDownloadProgress(long long percent, const std::string& message) {
    run("onUpdateDownloadProgress", percent, message);
  }
  virtual void onUpdateDownloadError(const std::string& message) { run("onUpdateDownloadError", message); }
  virtual void onUpdateDownloadComplete(const std::string& installer_path) {
    run("onUpdateDownloadComplete", installer_path);
  }

  // The account and the start-up sequence.
  virtual void showAuthModal() { run("showAuthModal"); }
  virtual void onUserLoginSuccess() { run("onUserLoginSuccess"); }
  virtual void updateUserStatus(const Json& user) { run("updateUserStatus", user); }
  virtual void loadSettings() { run("loadSettings"); }
  virtual void onUserAuthFailure(const std::string& message) { run("onUserAuthFailure", message); }
  virtual void showEmailVerificationStep(const std::string& email) { run("showEmailVerificationStep", email); }
  virtual void onEmailVerificationSuccess() { run("onEmailVerificationSuccess"); }
  virtual void onEmailVerificationFailure(const std::string& message) { run("onEmailVerificationFailure", message); }
  virtual void onResendVerificationResult(const std::string& message, bool ok) {
    run("onResendVerificationResult", message, ok);
  }
  virtual void showForgotPasswordStatus(const std::string& message, bool ok) {
    run("showForgotPasswordStatus", message, ok);
  }
  virtual void onUserLogout() { run("onUserLogout"); }

  // The user asked to close the main window: the page saves what it holds,
  // asks first when a run is going, and answers with quit_app.
  virtual void onCloseRequested(bool running) { run("onCloseRequested", running); }

#if BRINDLO_TEST_BUILD
  // Test builds only: carries any text through the callback path.
  virtual void onTestCallback(const std::string& text) { run("onTestCallback", text); }
#endif

 private:
  template <class... A>
  void run(std::string_view name, const A&... args) {
    deliver_(js::call(name, args...));
  }
  Deliver deliver_;
};

}  // namespace brindlo
