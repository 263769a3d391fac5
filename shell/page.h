#pragma once

#include <functional>
#include <string>

#include "account/account_page.h"
#include "core/js.h"
#include "library/folder_check_page.h"
#include "library/run_page.h"
#include "update/update_page.h"

namespace brindlo {

// The page's callbacks, one method each, so that a callback's name and the
// kinds of its arguments are fixed in one place. Each runs as a one-line
// script in the main window; any thread may call them. The command line's
// page reports to the terminal instead and takes over the callbacks it hears.
class Page : public AccountPage, public UpdatePage, public RunPage, public FolderCheckPage {
 public:
  using Deliver = std::function<void(std::string script)>;
  explicit Page(Deliver deliver) : deliver_(std::move(deliver)) {}

  void updateProgressBar(double percent, const std::string& current_mb, const std::string& total_mb,
                         const std::string& speed_mb_per_s) override {
    run("updateProgressBar", percent, current_mb, total_mb, speed_mb_per_s);
  }
  void dropBone(long long archive_number) override { run("dropBone", archive_number); }
  // The opener ran, but nothing showed the folder (no file manager).
  void onOpenFolderFailed(const std::string& path) { run("onOpenFolderFailed", path); }
  void showMissingFiles(const Json& files) override { run("showMissingFiles", files); }
  void onFolderCheckProgress(double percent, const std::string& archive) override {
    run("onFolderCheckProgress", percent, archive);
  }
  void onFolderCheckDone(const Json& report, const Message& error) override {
    run("onFolderCheckDone", report, error.text, error.for_page());
  }
  void updateArchivesInFlight(const Json& archives) override { run("updateArchivesInFlight", archives); }
  void onAuthSuccess() override { run("onAuthSuccess"); }
  void showErrorOverlay(const Message& title, const Message& message) override {
    run("showErrorOverlay", title.text, message.text, title.for_page(), message.for_page());
  }
  void hideErrorOverlay() override { run("hideErrorOverlay"); }
  // The user closed the GoPro sign-in window before signing in.
  void onGoProLoginCancelled() override { run("onGoProLoginCancelled"); }
  void onStoredPasswordRefused() override { run("onStoredPasswordRefused"); }
  void onGoProSubmitNeeded() override { run("onGoProSubmitNeeded"); }
  void showAuthRequiredDialog() override { run("showAuthRequiredDialog"); }
  // The page passes the current value of its own isTourActive.
  void showAuthError(const Message& message) override {
    run("showAuthError", message.text, js::PageVariable{"isTourActive"}, message.for_page());
  }
  // Self-update: what the version feed said, and how the installer download goes.
  void onUpdateCheckComplete(const Json& info) override { run("onUpdateCheckComplete", info); }
  void onUpdateDownloadProgress(long long percent, const Message& message) override {
    run("onUpdateDownloadProgress", percent, message.text, message.for_page());
  }
  void onUpdateDownloadError(const Message& message) override {
    run("onUpdateDownloadError", message.text, message.for_page());
  }
  void onUpdateDownloadComplete(const std::string& installer_path) override {
    run("onUpdateDownloadComplete", installer_path);
  }

  // The account and the start-up sequence.
  void showAuthModal() override { run("showAuthModal"); }
  void onUserLoginSuccess() override { run("onUserLoginSuccess"); }
  void updateUserStatus(const Json& user) override { run("updateUserStatus", user); }
  void loadSettings() override { run("loadSettings"); }
  void onUserAuthFailure(const Message& message) override {
    run("onUserAuthFailure", message.text, message.for_page());
  }
  void showEmailVerificationStep(const std::string& email) override { run("showEmailVerificationStep", email); }
  void onEmailVerificationSuccess() override { run("onEmailVerificationSuccess"); }
  void onEmailVerificationFailure(const Message& message) override {
    run("onEmailVerificationFailure", message.text, message.for_page());
  }
  void onResendVerificationResult(const Message& message, bool ok) override {
    run("onResendVerificationResult", message.text, ok, message.for_page());
  }
  void showForgotPasswordStatus(const Message& message, bool ok) override {
    run("showForgotPasswordStatus", message.text, ok, message.for_page());
  }
  void onUserLogout() override { run("onUserLogout"); }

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
