/*
 * Signs accounts in and out against the account service and keeps the session in memory and, when
 * remembered, in a file with its token protected. The bridge operations send JSON through _post,
 * get the answer as a Reply and tell the page the outcome. A new session is stored with
 * _save_session before _verify_session asks the service to confirm it, since the check takes its
 * token from there. Requests run outside the lock of user_session_, so steps that follow one
 * compare tokens again before they change the session.
 */
#include "account/account.h"

#include <exception>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/messages.h"

namespace brindlo {
namespace {

constexpr char kSessionFile[] = "brindlo_session.json";

// A token that is absent or not a string reads as "", so callers need one test for a session that
// cannot be checked.
std::string token_of(const Json& session) {
  const auto it = session.find("token");
  return it != session.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_true(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string status_text(long status) { return "the service answered with status " + std::to_string(status); }

}  // namespace

// http, page and protector are held by reference and must outlive this object.
Account::Account(const net::HttpClient& http, AccountPage& page, platform::SecretProtector& protector,
                 std::string worker_url, const std::filesystem::path& data_folder, AccountHooks hooks,
                 AccountTiming timing)
    : http_(http),
      page_(page),
      protector_(protector),
      worker_url_(std::move(worker_url)),
      session_file_(data_folder / kSessionFile),
      hooks_(std::move(hooks)),
      timing_(timing) {}

// ---- the service ----

Account::Reply Account::_request(const std::string& method, const std::string& path, const Json& body,
                                 const std::string& token) {
  net::Request request;
  request.method = method;
  // The two are joined as they stand, and the paths passed in have no leading slash, so the
  // separator before "login" has to come from worker_url_.
  request.url = worker_url_ + path;
  request.timeout = timing_.request_timeout;
  request.headers = {{"Accept", "application/json"}};
  if (method == "POST") {
    request.headers.emplace_back("Content-Type", "application/json");
    // Text that is not UTF-8 is sent replaced rather than failing the call.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // _verify_session passes a token; the calls through _post leave it empty and carry no
  // Authorization header.
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  const net::Response response = http_.send(request);

  Reply reply{response.status, std::nullopt};
  // With exceptions turned off, bad JSON gives a discarded value. That is no object, so body stays
  // empty, as it does for an array or a bare string.
  Json parsed = Json::parse(response.body, nullptr, false);
  if (parsed.is_object()) reply.body = std::move(parsed);
  // A JSON object with such a status shows that the service itself is answering, so the next
  // outage is told to the page again. A 401 with an object clears the flag; a 503 or a 429 leaves
  // it.
  if (reply.body && response.status < 500 && response.status != 429) unavailable_told_.store(false);
  return reply;
}

Message Account::_message(const Reply& reply, const Message& fallback) {
  // A proxy's HTML page or an empty body is never shown as it came.
  if (!reply.body) return msg::kAccountUnreadable();
  const auto it = reply.body->find("message");
  // An empty text counts as no message, so the page gets the fallback rather than a blank notice.
  if (it != reply.body->end() && it->is_string() && !it->get<std::string>().empty()) {
    return Message::plain(it->get<std::string>());
  }
  return fallback;
}

// A 200 without a body gives sent, a 200 with a message text gives that text, and a 502 with an
// HTML page gives the unreadable-answer message.
Message Account::_outcome_message(const Reply& reply, const Message& sent, const Message& failed) {
  // Below 400 the status alone says it worked; an empty body is fine then.
  if (reply.status < 400) return reply.body ? _message(reply, sent) : sent;
  return _message(reply, failed);
}

// ---- the session ----

std::string Account::_get_current_user_email() const {
  // The e-mail is copied out under the lock, so no reference into the session outlives it.
  return user_session_.with([](const Json& session) {
    const auto it = session.find("email");
    return it != session.end() && it->is_string() ? it->get<std::string>() : std::string();
  });
}

std::optional<Json> Account::_stored_form(const Json& session) {
  // Only the copy gets the protected token: the session in memory must keep the plain one for the
  // Authorization header.
  Json stored = session;
  if (const std::string token = token_of(session); !token.empty()) {
    const auto protected_token = protector_.protect(token, kAccountTokenPurpose);
    if (!protected_token) {
      log::error("Failed to save session: the token could not be protected");
      // Given nothing, _replace_file deletes the file, so a session saved this way lives on in
      // memory alone and its plain token is not written out.
      return std::nullopt;
    }
    stored["token"] = *protected_token;
  }
  return stored;
}

void Account::_replace_file(const std::optional<Json>& stored) {
  if (stored) {
    try {
      write_json_file(session_file_, *stored, FileAccess::owner_only);
    } catch (const std::exception& error) {
      log::error(std::string("Failed to save session: ") + error.what());
    }
    return;
  }
  std::error_code error;
  // Removing a file that does not exist is no error here, so signing out of a session that was not
  // remembered logs nothing.
  std::filesystem::remove(session_file_, error);
  if (error) log::error("Failed to delete session file: " + error.message());
}

void Account::_save_session(const Json& session, bool remember) {
  // Protecting may talk to the OS for a while: it is done before the lock.
  const std::optional<Json> stored = remember ? _stored_form(session) : std::nullopt;
  // Memory and file change in one locked step, so two saves at once cannot leave the session of
  // one beside the file of the other. Without remember, stored is empty and the file of an earlier
  // sign-in goes too.
  user_session_.with([&](Json& current) {
    current = session;
    _replace_file(stored);
  });
}

// Returns whether a file was there, not whether it was usable. A broken file gives true with an
// empty session, and _verify_session then stops at the empty token.
bool Account::_load_session() {
  std::error_code missing;
  if (!std::filesystem::exists(session_file_, missing)) return false;
  Json session = Json::object();
  try {
    session = read_json_file(session_file_);
    if (!session.is_object()) throw std::runtime_error("the file does not hold an object");
  } catch (const std::exception& error) {
    log::error(std::string("Failed to load session: ") + error.what());
    session = Json::object();
  }
  const auto stored = session.find("token");
  bool plain = false;
  if (stored != session.end() && stored->is_string()) {
    const std::string value = stored->get<std::string>();
    // Noted before the value is replaced: afterwards the token is in plain form either way.
    plain = !protector_.is_protected(value);
    if (const auto token = protector_.unprotect(value, kAccountTokenPurpose)) {
      *stored = *token;
    } else {
      log::error("Failed to load session: the token could not be opened");
      session.erase("token");
    }
  }
  const std::string token = token_of(session);
  user_session_.set(session);
  // A token an earlier version left in the clear does not stay so.
  if (plain && !token.empty()) {
    if (const auto protected_form = _stored_form(session)) {
      // _stored_form ran without the lock, so a sign-in or sign-out may have come in between.
      // Comparing tokens keeps this older form from replacing the newer file.
      user_session_.with([&](const Json& current) {
        if (token_of(current) == token) _replace_file(protected_form);
      });
    }
  }
  return true;
}

void Account::_session_check_failed(const std::string& reason, bool is_login) {
  // Reached when the service gave no verdict, so the session and its file are left alone. The
  // exchange below stands first in its condition so that a failed sign-in sets the flag too; a
  // later failure at start then shows the dialog without the message.
  log::error("Session verification failed: " + reason);
  page_.showAuthModal();
  // Said once at start, not again at every check until the service has
  // answered; a sign-in the user is waiting on always gets its answer.
  if (!unavailable_told_.exchange(true) || is_login) page_.onUserAuthFailure(msg::kAccountUnavailable());
}

// With is_login the caller has just stored the session, so the file is not read. The check ends in
// a confirmed session, in no verdict, which keeps it, or in a refusal, which forgets it.
void Account::_verify_session(bool is_login) {
  if (!is_login && !_load_session()) {
    page_.showAuthModal();
    return;
  }
  const std::string token = token_of(user_session_.get());
  if (token.empty()) {
    page_.showAuthModal();
    return;
  }
  Reply reply;
  try {
    reply = _request("GET", "verify-session", Json::object(), token);
  } catch (const net::HttpError& error) {
    _session_check_failed(error.what(), is_login);
    return;
  }

  if (reply.status == 200) {
    const Json user = reply.body ? reply.body->value("user", Json::object()) : Json::object();
    const auto email = user.is_object() ? user.find("email") : user.end();
    // A 200 without a usable user.email confirms no account, so it is handled like an outage and
    // the session stays.
    if (email == user.end() || !email->is_string() || email->get<std::string>().empty()) {
      _session_check_failed("the answer holds no account e-mail", is_login);
      return;
    }
    const std::string confirmed = email->get<std::string>();
    // The lock was free during the request. If the token has changed since, this answer belongs to
    // another session, and its e-mail must not be written into the current one.
    const bool still_ours = user_session_.with([&](Json& session) {
      if (token_of(session) != token) return false;
      session["email"] = confirmed;
      return true;
    });
    if (!still_ours) {
      log::info("The account session changed while it was checked");
      return;
    }
    page_.onUserLoginSuccess();
    page_.updateUserStatus(Json{{"email", confirmed}});
    // At start js_is_ready takes these two steps itself; without the is_login test they would run
    // twice there.
    if (is_login && hooks_.is_setup_complete()) {
      hooks_.restore_gopro_session();
      page_.loadSettings();
    }
    return;
  }

  // A busy or broken gateway is no verdict on the session: it stays.
  if (reply.status >= 500 || reply.status == 429 || reply.status < 400) {
    _session_check_failed(status_text(reply.status), is_login);
    return;
  }
  // What is left are the statuses from 400 to 499 except 429: a 401 forgets the session, while a
  // 302, a 429 or a 503 was kept above.
  log::info("Session no longer valid: " + status_text(reply.status));
  const bool forgotten = user_session_.with([&](Json& session) {
    if (token_of(session) != token) return false;
    session = Json::object();
    // Deleted under the same lock as the token comparison, so the file of a newer sign-in is not
    // removed.
    _replace_file(std::nullopt);
    return true;
  });
  if (!forgotten) return;
  page_.showAuthModal();
  // The dialog says why, and a sign-in waiting on this check ends.
  page_.onUserAuthFailure(is_login ? msg::kSessionRefused() : msg::kSessionRevoked());
}

// ---- bridge operations ----

std::optional<Account::Reply> Account::_post(const std::string& path, const Json& body,
                                             const std::function<void(const std::string& error)>& no_answer) {
  try {
    return _request("POST", path, body);
  } catch (const net::HttpError& error) {
    log::error("Request to " + path + " failed: " + error.what());
    // The page hears of the failure here, so callers that get nothing back just return.
    no_answer(error.what());
    return std::nullopt;
  }
}

void Account::js_is_ready() {
  try {
    _verify_session(false);
    // Without an account there is no remembered GoPro sign-in to restore.
    if (hooks_.is_setup_complete() && !current_email().empty()) hooks_.restore_gopro_session();
    // Runs whether or not the session was confirmed, but after the check, which settles the
    // current account. An exception from the check or a hook skips it.
    page_.loadSettings();
  } catch (const std::exception& error) {
    log::error(std::string("Start-up sequence failed: ") + error.what());
  }
}

void Account::login(const std::string& email, const std::string& password, bool remember_me) {
  const auto answer = _post("login", Json{{"email", email}, {"password", password}},
                            [this](const std::string&) { page_.onUserAuthFailure(msg::kNetworkError()); });
  if (!answer) return;
  const Reply& reply = *answer;
  // A 200 whose body is no JSON object is not taken as a session; it falls through, and _message
  // reports it as unreadable.
  if (reply.status == 200 && reply.body) {
    _save_session(*reply.body, remember_me);
    _verify_session(true);
    return;
  }
  log::warning("Login refused: " + status_text(reply.status));
  page_.onUserAuthFailure(_message(reply, msg::kLoginError()));
}

void Account::signup(const std::string& email, const std::string& password, const std::string& first_name,
                     const std::string& last_name, const std::string& company_name) {
  const auto answer = _post("register",
                            Json{{"email", email},
                                 {"password", password},
                                 {"firstName", first_name},
                                 {"lastName", last_name},
                                 {"companyName", company_name}},
                            [this](const std::string&) { page_.onUserAuthFailure(msg::kNetworkError()); });
  if (!answer) return;
  const Reply& reply = *answer;
  if (reply.status == 201 && reply.body) {
    // The account still waits for its code, so no session is kept yet; verify_email stores the one
    // that comes with its answer.
    if (is_true(*reply.body, "pending_verification")) {
      page_.showEmailVerificationStep(email);
      return;
    }
    _save_session(*reply.body, true);
    _verify_session(true);
    return;
  }
  log::warning("Signup refused: " + status_text(reply.status));
  page_.onUserAuthFailure(_message(reply, msg::kSignupError()));
}

void Account::verify_email(const std::string& email, const std::string& code) {
  const auto answer = _post("verify-email", Json{{"email", email}, {"code", code}},
                            [this](const std::string&) { page_.onEmailVerificationFailure(msg::kNetworkError()); });
  if (!answer) return;
  const Reply& reply = *answer;
  // success must be the JSON boolean true; the string "true" or a missing key counts as a failure.
  if (reply.status == 200 && reply.body && is_true(*reply.body, "success")) {
    _save_session(*reply.body, true);
    _verify_session(true);
    // Told even when the session check just failed, because the service has accepted the code by
    // then.
    page_.onEmailVerificationSuccess();
    return;
  }
  page_.onEmailVerificationFailure(_message(reply, msg::kVerifyFailed()));
}

void Account::resend_verification(const std::string& email) {
  const auto answer = _post("resend-verification", Json{{"email", email}}, [this](const std::string&) {
    page_.onResendVerificationResult(msg::kNetworkError(), false);
  });
  if (!answer) return;
  const Reply& reply = *answer;
  // The success text would claim a code went out when none did.
  page_.onResendVerificationResult(_outcome_message(reply, msg::kCodeSent(), msg::kCodeNotSent()), reply.status < 400);
}

void Account::forgot_password(const std::string& email) {
  const auto answer = _post("forgot-password", Json{{"email", email}}, [this](const std::string&) {
    page_.showForgotPasswordStatus(msg::kNetworkError(), false);
  });
  if (!answer) return;
  const Reply& reply = *answer;
  const Message fallback = msg::kUnknownError();
  page_.showForgotPasswordStatus(_outcome_message(reply, fallback, fallback), reply.status < 400);
}

void Account::logout() {
  hooks_.drop_gopro_cookie();
  // An empty session with remember off clears the memory and deletes the file. The service is not
  // asked, so signing out works offline.
  _save_session(Json::object(), false);
  page_.onUserLogout();
}

}  // namespace brindlo
