/*
 * Keeps users, mailed codes and session tokens in memory and decides the account service's
 * answers. A sign-up either becomes verified at once or waits with a code until verify_email
 * accepts it; both ways, like login, end in a new token that verify_session later looks up. One
 * mutex guards the maps, the switches and the counter behind tokens and codes. Methods ending in
 * _locked expect the caller to hold it, and it is not recursive, so they must not call the public
 * methods that lock. Users are keyed by lower-case e-mail, and tokens refer to them by that key.
 */
#include "tools/devcloud/accounts.h"

#include "tools/devcloud/random.h"

#include <cstdio>

namespace devcloud {
namespace {

using nlohmann::json;

// Compared with std::string::size, so it counts bytes: a character that takes two bytes in UTF-8
// counts twice. The message in register_account spells the number out and must change with it.
constexpr std::size_t kMinPassword = 8;
constexpr std::string_view kBearer = "Bearer ";

// Independent of the locale. Bytes outside A to Z, including those of multi-byte UTF-8 characters,
// stay as they are. Every lookup in users_ must go through this, or "Ann@x" would miss the entry
// "ann@x".
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A member as text; empty when absent or not text.
std::string text_of(const json& request, const char* key) {
  const auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A rough check: some text before the first @, some after it, and no blanks. "a@b" passes; "@b"
// fails because at is 0, and "a@" fails because at + 1 equals the size of 2.
bool looks_like_email(std::string_view email) {
  const std::size_t at = email.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < email.size() &&
         email.find_first_of(" \t\r\n") == std::string_view::npos;
}

AccountAnswer fail(int status, const std::string& message) { return {status, {{"message", message}}}; }

// One answer for three cases: an unknown e-mail, an account already verified, and one without a
// code.
AccountAnswer no_signup_waiting(const std::string& email) {
  return fail(404, "There is no sign-up waiting for <" + email + ">.");
}

}  // namespace

std::string_view gateway_error_page() {
  return "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
         "<body><h1>502 Bad Gateway</h1><p>The server behind this proxy did not answer.</p></body></html>\n";
}

// The same seed and the same order of calls give the same tokens and codes. The demo password
// draws from its own generator, so turning the demo account on does not shift the later ones.
Accounts::Accounts(AccountOptions options, std::uint64_t seed)
    : options_(std::move(options)), state_(seed ^ 0xACC0047ULL) {
  if (options_.demo_account) {
    Rng rng(seed ^ 0xDE30ULL);
    char password[32];
    // The padding keeps the length fixed: 42 becomes "bone-000042", 11 characters, which also
    // meets kMinPassword.
    std::snprintf(password, sizeof password, "bone-%06llu", static_cast<unsigned long long>(rng.below(1'000'000)));
    demo_ = std::pair{std::string(kDemoEmail), std::string(password)};
    add_account(kDemoEmail, password);
  }
}

// Each call steps state_ and seeds a fresh generator from it. The text is "at_" and 32 hex digits,
// 35 characters, so it fits the buffer with its terminator. Tokens issued earlier for the user
// stay valid.
std::string Accounts::new_token_locked(const User& user) {
  Rng rng(++state_);
  char buf[48];
  std::snprintf(buf, sizeof buf, "at_%016llx%016llx", static_cast<unsigned long long>(rng.next()),
                static_cast<unsigned long long>(rng.next()));
  tokens_[buf] = Token{user.email, false, false};
  return buf;
}

// Steps the same counter as the tokens, so issuing a token also changes which code comes next.
// Leading zeros are kept: 7 becomes "000007", and codes are compared as text.
std::string Accounts::new_code_locked() {
  Rng rng(++state_ ^ 0xC0DEULL);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06llu", static_cast<unsigned long long>(rng.below(1'000'000)));
  return buf;
}

// Not a plain conversion: each call issues and stores another token. The password and the code are
// left out of the answer.
json Accounts::session_locked(const User& user) {
  return {{"token", new_token_locked(user)},
          {"user",
           {{"email", user.email},
            {"firstName", user.first_name},
            {"lastName", user.last_name},
            {"companyName", user.company_name}}}};
}

// Both callers release mutex_ first, so a callback may call back into Accounts, for example
// code_for, without a deadlock. An unset callback is skipped.
void Accounts::mail_code(const std::string& email, const std::string& code) const {
  if (options_.on_code) options_.on_code(email, code);
}

AccountAnswer Accounts::login(const json& request) {
  const std::string email = lower(text_of(request, "email"));
  const std::string password = text_of(request, "password");
  if (email.empty() || password.empty()) return fail(400, "E-mail and password are required.");
  std::lock_guard lock(mutex_);
  const auto it = users_.find(email);
  // An unknown e-mail and a wrong password give the same answer, so it does not tell which one was
  // wrong.
  if (it == users_.end() || it->second.password != password) {
    return fail(401, R"(Wrong e-mail or password. Try again, or choose "Forgot password?".)");
  }
  // Checked after the password, so only someone who knows it learns that the sign-up is still
  // waiting.
  if (!it->second.verified) {
    return fail(403, "Your e-mail <" + email + "> is not verified yet: enter the code we sent you.");
  }
  return {200, session_locked(it->second)};
}

AccountAnswer Accounts::register_account(const json& request) {
  User user;
  user.email = lower(text_of(request, "email"));
  user.password = text_of(request, "password");
  user.first_name = text_of(request, "firstName");
  user.last_name = text_of(request, "lastName");
  user.company_name = text_of(request, "companyName");
  if (!looks_like_email(user.email)) return fail(400, "\"" + user.email + "\" is not an e-mail address.");
  if (user.password.size() < kMinPassword) return fail(400, "The password needs at least 8 characters.");
  // Declared outside the locked block so that the code can be mailed after the lock is gone.
  std::string code;
  AccountAnswer answer;
  {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(user.email);
    // A sign-up that was never verified may start over.
    if (it != users_.end() && it->second.verified) {
      return fail(409, "An account for \u00ab" + user.email + "\u00bb already exists \u2014 sign in instead.");
    }
    if (!options_.verification) {
      user.verified = true;
      // The token is stored before the user is. Both happen under one lock, so verify_session
      // cannot see a token whose user is missing.
      answer = {201, session_locked(user)};
    } else {
      code = new_code_locked();
      user.code = code;
      answer = {201,
                {{"pending_verification", true}, {"message", "We sent a six-digit code to <" + user.email + ">."}}};
    }
    // Replaces the whole record of an unverified sign-up: the old password, names and code are
    // gone, and reset_mails starts again at 0.
    users_[user.email] = user;
  }
  // The code stays empty when verification is off, and then nothing is mailed.
  if (!code.empty()) mail_code(user.email, code);
  return answer;
}

AccountAnswer Accounts::verify_email(const json& request) {
  const std::string email = lower(text_of(request, "email"));
  const std::string code = text_of(request, "code");
  std::lock_guard lock(mutex_);
  const auto it = users_.find(email);
  if (it == users_.end() || it->second.verified || !it->second.code) return no_signup_waiting(email);
  // A wrong code changes nothing, so the sign-up goes on waiting and the same code can still be
  // entered correctly.
  if (code != *it->second.code) {
    return {400, {{"success", false}, {"message", "That code doesn't match. Use the newest six-digit code we sent."}}};
  }
  it->second.verified = true;
  // A code works once: entering it again gets the 404 above, and code_for has nothing more to
  // return.
  it->second.code.reset();
  // Verifying also signs the user in: the answer is that of login with a success member added.
  json answer = session_locked(it->second);
  answer["success"] = true;
  return {200, answer};
}

AccountAnswer Accounts::resend_verification(const json& request) {
  const std::string email = lower(text_of(request, "email"));
  std::string code;
  {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(email);
    if (it == users_.end() || it->second.verified || !it->second.code) return no_signup_waiting(email);
    code = new_code_locked();
    it->second.code = code;  // the older code stops working
  }
  mail_code(email, code);
  return {200, {{"message", "A new code is on its way to <" + email + ">."}}};
}

AccountAnswer Accounts::forgot_password(const json& request) {
  const std::string email = lower(text_of(request, "email"));
  if (!looks_like_email(email)) return fail(400, "\"" + email + "\" is not an e-mail address.");
  {
    // No link is made or sent; the count is all that is left for reset_mails to report.
    std::lock_guard lock(mutex_);
    if (const auto it = users_.find(email); it != users_.end()) ++it->second.reset_mails;
  }
  // The same answer either way: it does not tell who has an account.
  return {200, {{"message", "If <" + email + "> has an account, a reset link is on its way."}}};
}

AccountAnswer Accounts::verify_session(std::string_view authorization) {
  // The match is exact, including case and the one blank. From "Bearer at_12" the first 7
  // characters are dropped and "at_12" is looked up.
  if (!authorization.starts_with(kBearer)) return fail(401, "No session token.");
  const std::string_view token = authorization.substr(kBearer.size());
  std::lock_guard lock(mutex_);
  const auto it = tokens_.find(token);
  // Revoked is tested before expired, so a token that is both is reported as signed out.
  if (it == tokens_.end() || it->second.revoked) return fail(401, "This session has been signed out.");
  if (it->second.expired) return fail(401, "This session has expired.");
  const auto user = users_.find(it->second.email);
  if (user == users_.end()) return fail(401, "This session has been signed out.");
  return {200, {{"valid", true}, {"user", {{"email", user->second.email}}}}};
}

void Accounts::set_verification(bool on) {
  std::lock_guard lock(mutex_);
  options_.verification = on;
}

void Accounts::set_html_errors(bool on) {
  std::lock_guard lock(mutex_);
  html_errors_ = on;
}

void Accounts::set_stall(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  stall_ = d;
}

bool Accounts::html_errors() const {
  std::lock_guard lock(mutex_);
  return html_errors_;
}

std::chrono::milliseconds Accounts::stall() const {
  std::lock_guard lock(mutex_);
  return stall_;
}

std::size_t Accounts::stalled() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

void Accounts::stall_begins() {
  std::lock_guard lock(mutex_);
  ++stalled_;
}

void Accounts::stall_ends() {
  std::lock_guard lock(mutex_);
  // The count is unsigned, so each call must follow its own stall_begins; an extra one would wrap
  // it round to a huge number.
  --stalled_;
}

std::optional<std::string> Accounts::code_for(std::string_view email) const {
  std::lock_guard lock(mutex_);
  const auto it = users_.find(lower(email));
  if (it == users_.end()) return std::nullopt;
  return it->second.code;
}

// Any earlier record is overwritten, but tokens are found by e-mail, so those already issued for
// the address keep working.
void Accounts::add_account(std::string_view email, const std::string& password) {
  User user;
  user.email = lower(email);
  user.password = password;
  user.verified = true;
  std::lock_guard lock(mutex_);
  users_[user.email] = user;
}

// Needs no lock, since demo_ is set in the constructor and not changed afterwards.
std::optional<std::pair<std::string, std::string>> Accounts::demo_account() const { return demo_; }

std::string Accounts::issue_token(std::string_view email) {
  std::lock_guard lock(mutex_);
  const auto it = users_.find(lower(email));
  if (it == users_.end() || !it->second.verified) return {};
  return new_token_locked(it->second);
}

// Marks the token and keeps the entry. An unknown token is ignored.
void Accounts::revoke(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (const auto it = tokens_.find(token); it != tokens_.end()) it->second.revoked = true;
}

std::size_t Accounts::revoke_all(std::string_view email) {
  const std::string key = lower(email);
  std::size_t count = 0;
  std::lock_guard lock(mutex_);
  // Tokens are keyed by their own text, so finding those of one account takes a walk through all
  // of them. Tokens already revoked are not counted, so a second call in a row returns 0.
  for (auto& [token, entry] : tokens_) {
    if (entry.email == key && !entry.revoked) {
      entry.revoked = true;
      ++count;
    }
  }
  return count;
}

void Accounts::expire(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (const auto it = tokens_.find(token); it != tokens_.end()) it->second.expired = true;
}

std::size_t Accounts::reset_mails(std::string_view email) const {
  std::lock_guard lock(mutex_);
  const auto it = users_.find(lower(email));
  return it == users_.end() ? 0 : it->second.reset_mails;
}

}  // namespace devcloud
