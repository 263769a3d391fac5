/*
 * Lets the account code report its results without knowing how the page is built: Account holds a
 * reference to this interface and calls it as its operations go along.
 */
#pragma once

#include <string>

#include "core/json.h"
#include "core/message.h"

namespace brindlo {

// The page callbacks of the account and the start-up sequence. The program's
// page implements them.
class AccountPage {
 public:
  virtual ~AccountPage() = default;
  virtual void showAuthModal() = 0;
  virtual void onUserLoginSuccess() = 0;
  virtual void updateUserStatus(const Json& user) = 0;
  virtual void loadSettings() = 0;
  virtual void onUserAuthFailure(const Message& message) = 0;
  virtual void showEmailVerificationStep(const std::string& email) = 0;
  virtual void onEmailVerificationSuccess() = 0;
  virtual void onEmailVerificationFailure(const Message& message) = 0;
  // ok is true for an answer with a status below 400 and false when none came.
  virtual void onResendVerificationResult(const Message& message, bool ok) = 0;
  virtual void showForgotPasswordStatus(const Message& message, bool ok) = 0;
  virtual void onUserLogout() = 0;

 protected:
  // Protected, so that copying through the base type cannot slice an implementation.
  AccountPage() = default;
  AccountPage(const AccountPage&) = default;
  AccountPage& operator=(const AccountPage&) = default;
};

}  // namespace brindlo
