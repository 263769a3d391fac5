#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace devcloud {

// The account service's e-mail for the demo account.
inline constexpr std::string_view kDemoEmail = "demo@brindlo.test";

struct AccountOptions {
  bool verification = true;   // a sign-up gets a six-digit code by "mail" first
  bool demo_account = false;  // a verified account is ready from the start
  // Gets every code "mailed" (e-mail, code); the program prints them when asked.
  std::function<void(const std::string& email, const std::string& code)> on_code;
};

// One answer of the account service.
struct AccountAnswer {
  int status = 200;
  nlohmann::json body;
};

// The account service's users, codes and tokens, and its switches;
// thread-safe. E-mails are matched without regard to ASCII case.
class Accounts {
 public:
  Accounts(AccountOptions options, std::uint64_t seed);

  // The routes, each given the request's JSON body (or the Authorization
  // header for verify-session).
  AccountAnswer login(const nlohmann::json& request);
  AccountAnswer register_account(const nlohmann::json& request);
  AccountAnswer verify_email(const nlohmann::json& request);
  AccountAnswer resend_verification(const nlohmann::json& request);
  AccountAnswer forgot_password(const nlohmann::json& request);
  AccountAnswer verify_session(std::string_view authorization);

  // Switches, for tests and the program.
  void set_verification(bool on);
  void set_html_errors(bool on);                // every route answers with a proxy's HTML error page
  void set_stall(std::chrono::milliseconds d);  // every route waits this long before it answers
  bool html_errors() const;
  std::chrono::milliseconds stall() const;
  // Requests held by the stall switch right now; lets a test act while one waits.
  std::size_t stalled() const;
  void stall_begins();
  void stall_ends();

  // The last code mailed to the e-mail and not yet used.
  std::optional<std::string> code_for(std::string_view email) const;
  // A verified account, replacing an earlier one of that e-mail.
  void add_account(std::string_view email, const std::string& password);
  // The demo account's e-mail and password, when there is one.
  std::optional<std::pair<std::string, std::string>> demo_account() const;
  // A new token for a known, verified account; empty for any other.
  std::string issue_token(std::string_view email);
  void revoke(std::string_view token);
  // Revokes every token of the account; returns how many.
  std::size_t revoke_all(std::string_view email);
  // The token is treated as expired from now on.
  void expire(std::string_view token);
  // How many reset links were "mailed" to the e-mail.
  std::size_t reset_mails(std::string_view email) const;

 private:
  struct User {
    std::string email;
    std::string password;
    std::string first_name, last_name, company_name;
    bool verified = false;
    std::optional<std::string> code;
    std::size_t reset_mails = 0;
  };
  struct Token {
    std::string email;
    bool expired = false;
    bool revoked = false;
  };

  // Under mutex_.
  std::string new_token_locked(const User& user);
  std::string new_code_locked();
  nlohmann::json session_locked(const User& user);
  void mail_code(const std::string& email, const std::string& code) const;

  AccountOptions options_;
  mutable std::mutex mutex_;
  std::uint64_t state_;
  std::map<std::string, User, std::less<>> users_;  // by lower-case e-mail
  std::map<std::string, Token, std::less<>> tokens_;
  std::optional<std::pair<std::string, std::string>> demo_;
  bool html_errors_ = false;
  std::chrono::milliseconds stall_{0};
  std::size_t stalled_ = 0;
};

// The HTML page a proxy sends when the service behind it does not answer.
std::string_view gateway_error_page();

}  // namespace devcloud
