#pragma once

#include <string>

#include "core/message.h"

namespace brindlo {

// The page callbacks the GoPro sign-in and client run. The program's page
// implements them.
class GoProPage {
 public:
  virtual ~GoProPage() = default;
  virtual void updateProgressBar(double percent, const std::string& current_mb, const std::string& total_mb,
                                 const std::string& speed_mb_per_s) = 0;
  virtual void onAuthSuccess() = 0;
  virtual void showErrorOverlay(const Message& title, const Message& message) = 0;
  virtual void hideErrorOverlay() = 0;
  // The user closed the GoPro sign-in window before signing in.
  virtual void onGoProLoginCancelled() = 0;
  // GoPro's login page refused the stored GoPro password; the page offers to
  // change it.
  virtual void onStoredPasswordRefused() = 0;
  // The stored login is filled in, but the page has no submit control we
  // found: the user presses the site's own button.
  virtual void onGoProSubmitNeeded() = 0;
  virtual void showAuthError(const Message& message) = 0;

 protected:
  GoProPage() = default;
  GoProPage(const GoProPage&) = default;
  GoProPage& operator=(const GoProPage&) = default;
};

}  // namespace brindlo
