#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "account/account_page.h"
#include "account/account_timing.h"
#include "core/json.h"
#include "core/locked.h"
#include "net/http.h"
#include "platform/secrets.h"

namespace brindlo {

// What the account token is sealed for in the session file.
inline constexpr const char* kAccountTokenPurpose = "account_token";

// What the start-up sequence and sign-out need from the rest of the program.
struct AccountHooks {
  std::function<bool()> is_setup_complete;
  std::function<void()> restore_gopro_session;  // the remembered GoPro sign-in, checked again
  std::function<void()> drop_gopro_cookie;      // the held GoPro sign-in is let go
};

// The client of the account service at WORKER_URL, the account session it
// keeps (in memory, and in brindlo_session.json when remembered), and the
// start-up sequence. The public methods are bridge operations: they block on
// their requests and answer through page callbacks.
class Account {
 public:
  Account(const net::HttpClient& http, AccountPage& page, platform::SecretProtector& protector, std::string worker_url,
          const std::filesystem::path& data_folder, AccountHooks hooks, AccountTiming timing = {});
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  void js_is_ready();
  void login(const std::string& email, const std::string& password, bool remember_me = true);
  void signup(const std::string& email, const std::string& password, const std::string& first_name,
              const std::string& last_name, const std::string& company_name);
  void verify_email(const std::string& email, const std::string& code);
  void resend_verification(const std::string& email);
  void forgot_password(const std::string& email);
  void logout();

  // The current account e-mail: the one the service confirmed, or empty.
  std::string current_email() const { return _get_current_user_email(); }

 private:
  struct Reply {
    long status = 0;
    std::optional<Json> body;  // only when the answer is a JSON object
  };

  void _save_session(const Json& session, bool remember);
  bool _load_session();
  void _verify_session(bool is_login);
  std::string _get_current_user_email() const;

  // Throws net::HttpError when no answer came.
  Reply _request(const std::string& method, const std::string& path, const Json& body, const std::string& token = {});
  // When no answer comes: logged, and no_answer tells the page.
  std::optional<Reply> _post(const std::string& path, const Json& body,
                             const std::function<void(const std::string& error)>& no_answer);
  // The answer's message; fallback when it has none.
  static Message _message(const Reply& reply, const Message& fallback);
  // The message for an operation whose status below 400 means it worked.
  static Message _outcome_message(const Reply& reply, const Message& sent, const Message& failed);
  // The session as the file holds it; nothing when the token cannot be protected.
  std::optional<Json> _stored_form(const Json& session);
  // Writes the file, or deletes it when there is nothing to write. Runs under
  // the session's lock, so the file always follows the last session kept.
  void _replace_file(const std::optional<Json>& stored);
  void _session_check_failed(const std::string& reason, bool is_login);

  const net::HttpClient& http_;
  AccountPage& page_;
  platform::SecretProtector& protector_;
  const std::string worker_url_;
  const std::filesystem::path session_file_;
  const AccountHooks hooks_;
  const AccountTiming timing_;

  Locked<Json> user_session_{Json::object()};
  // Whether the page has been told that the service is not available, since
  // it last answered.
  std::atomic<bool> unavailable_told_{false};
};

}  // namespace brindlo
