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

  void updateProgressBar(double percent, const std::string& current_mb, const std::string& total_mb,
                         const std::string& speed_mb_per_s) {
    run("updateProgressBar", percent, current_mb, total_mb, speed_mb_per_s);
  }
  void dropBone(long long archive_number) { run("dropBone", archive_number); }
  // The opener ran, but nothing showed the folder (no file manager).
  void onOpenFolderFailed(const std::string& path) { run("onOpenFolderFailed", path); }
  void onAuthSuccess() { run("onAuthSuccess"); }
  void showErrorOverlay(const std::string& title, const std::string& message) {
    run("showErrorOverlay", title, message);
  }
  void hideErrorOverlay() { run("hideErrorOverlay"); }
  // The user closed the GoPro sign-in window before signing in.
  void onGoProLoginCancelled() { run("onGoProLoginCancelled"); }
  void showAuthRequiredDialog() { run("showAuthRequiredDialog"); }
  // The page passes the current value of its own isTourActive.
  void showAuthError(const std::string& message) { run("showAuthError", message, js::PageVariable{"isTourActive"}); }
  // Self-update: what the version feed said, and how the installer download goes.
  void onUpdateCheckComplete(const Json& info) { run("onUpdateCheckComplete", info); }
  void onUpdateDownloadProgress(long long percent, const std::string& message) {
    run("onUpdateDownloadProgress", percent, message);
  }
  void onUpdateDownloadError(const std::string& message) { run("onUpdateDownloadError", message); }
  void onUpdateDownloadComplete(const std::string& installer_path) { run("onUpdateDownloadComplete", installer_path); }

  // The account and the start-up sequence.
  void showAuthModal() { run("showAuthModal"); }
  void onUserLoginSuccess() { run("onUserLoginSuccess"); }
  void updateUserStatus(const Json& user) { run("updateUserStatus", user); }
  void loadSettings() { run("loadSettings"); }
  void onUserAuthFailure(const std::string& message) { run("onUserAuthFailure", message); }
  void showEmailVerificationStep(const std::string& email) { run("showEmailVerificationStep", email); }
  void onEmailVerificationSuccess() { run("onEmailVerificationSuccess"); }
  void onEmailVerificationFailure(const std::string& message) { run("onEmailVerificationFailure", message); }
  void onResendVerificationResult(const std::string& message, bool ok) {
    run("onResendVerificationResult", message, ok);
  }
  void showForgotPasswordStatus(const std::string& message, bool ok) { run("showForgotPasswordStatus", message, ok); }
  void onUserLogout() { run("onUserLogout"); }

  // The user asked to close the main window: the page saves what it holds,
  // asks first when a run is going, and answers with quit_app.
  void onCloseRequested(bool running) { run("onCloseRequested", running); }

#if BRINDLO_TEST_BUILD
  // Test builds only: carries any text through the callback path.
  void onTestCallback(const std::string& text) { run("onTestCallback", text); }
#endif

 private:
  template <class... A>
  void run(std::string_view name, const A&... args) {
    deliver_(js::call(name, args...));
  }
  Deliver deliver_;
};

}  // namespace brindlo
