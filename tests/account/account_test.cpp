/*
 * Drives the account client through sign-up, sign-in, the check at start, password requests and
 * sign-out, and compares the ordered list of page callbacks and hooks that results. A test calls a
 * method on a run's Account, then take() drains what was recorded, so a comparison covers only
 * what happened since the take() before it. Two things outlast a run: the session file in the data
 * folder, and the simulated service with its accounts, faults and stalls. What a run is built
 * with, such as the time limit, has to be set before start().
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "tests/account/account_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;
using Events = std::vector<std::string>;

// These texts are compared character for character inside whole scripts, so a change of wording in
// the client has to be made here too.
constexpr const char* kNetwork = "Network error. Could not connect to server.";
constexpr const char* kUnreadable =
    "The account service sent an answer that could not be read. Please try again later.";
constexpr const char* kUnavailable =
    "The account service cannot be reached right now. You can go on without signing in and try again later.";

// Whole scripts, compared as plain strings: a different argument, or even a different space,
// counts as a different event.
const std::string kSignedIn = "onUserLoginSuccess()";
const std::string kAskToSignIn = "showAuthModal()";
const std::string kLoadSettings = "loadSettings()";
// What a text of the program's catalogue carries beside it for the page.
std::string said(const std::string& key) { return R"({"key":")" + key + R"(","params":{}})"; }
// The same entry as a parsed value, for the cases that decode a callback's arguments first. There
// key order and spacing no longer matter, while said() has to match the script's bytes.
Json said_json(const std::string& key) { return Json::parse(said(key)); }

// Two arguments: the text as a string, then the catalogue entry as an object. The raw string stops
// just after the text's opening quote, so the piece behind the text has to begin with the closing
// one.
const std::string kToldUnavailable =
    std::string(R"(onUserAuthFailure(")") + kUnavailable + "\", " + said("service.accountUnavailable") + ")";
const std::string kToldRevoked =
    R"(onUserAuthFailure("Your saved sign-in is no longer valid. Please sign in again.", )" +
    said("service.sessionRevoked") + ")";
const std::string kToldRefused =
    R"(onUserAuthFailure("The account service did not accept this sign-in. Please try again.", )" +
    said("service.sessionRefused") + ")";

// The address goes in without escaping, so this fits only addresses free of quotes and
// backslashes. The expected form is the lower-case one, even where a test typed capitals.
std::string user_status(const std::string& email) { return "updateUserStatus({\"email\":\"" + email + "\"})"; }

// The mask drops the set-user-ID, set-group-ID and sticky bits, so a caller can compare the read,
// write and execute bits for equality instead of testing them one by one.
std::filesystem::perms access_of(const std::filesystem::path& file) {
  return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}

// One operation and the one callback it must answer with.
struct CallbackCase {
  // Name of the page function the recorded script has to call. A call of another function decodes
  // to nothing and so cannot equal the expected arguments.
  const char* callback;
  std::function<void(Account&)> act;
  Json expected;  // the callback's arguments
};

// Runs the cases in order on one run, so a case sees the state the earlier ones left. Each must
// record exactly one event; an extra sign-in prompt or hook fails it. The ASSERT leaves only this
// helper: the remaining cases are skipped, but the calling test goes on.
void expect_callbacks(ProgramRun& run, const std::vector<CallbackCase>& cases) {
  for (const CallbackCase& c : cases) {
    c.act(run.account());
    const auto events = run.take();
    ASSERT_EQ(events.size(), 1U) << c.callback;
    EXPECT_EQ(arguments(events[0], c.callback), c.expected) << events[0];
  }
}

class AccountClientTest : public AccountTest {
 protected:
  // The token the session file holds, opened.
  std::string remembered_token() {
    // Reads the file afresh on each call, so the result is the token of the latest remembered
    // sign-in. A missing token gives an empty string and a failed expectation, not a stop.
    const Json stored = read_json_file(session_file());
    const std::string value = stored.value("token", std::string());
    EXPECT_TRUE(protector.is_protected(value)) << "the token is in the clear";
    // The purpose has to be the one the client protected the token with, since the fake opens
    // nothing for another. In that case the result is empty, which is why callers check for a
    // non-empty token.
    return protector.unprotect(value, "account_token").value_or("");
  }
};

TEST_F(AccountClientTest, SignUpWithACodeSignsInAndRemembersTheTokenProtected) {
  ProgramRun& run = start();
  // The address is typed with capitals. The verification step shows it as typed, while everything
  // after the confirmed code carries the lower-case form.
  run.account().signup("Ana@Example.com", "long enough", "Ana", "Bé", "Ça & Co");
  EXPECT_EQ(run.take(), Events{R"(showEmailVerificationStep("Ana@Example.com"))"});
  // A sign-up that still waits for its code is no session: nothing is stored and no e-mail is
  // current.
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_EQ(run.account().current_email(), "");

  const std::string code = mailed_code("ana@example.com");
  ASSERT_EQ(code.size(), 6U);
  // Changes only the first digit, to the next one or from 9 to 0: "123456" becomes "223456" and
  // "905512" becomes "005512". The result is still six digits and surely differs, so the refusal
  // is about a mismatch and not about the form.
  std::string wrong = code;
  wrong[0] = code[0] == '9' ? '0' : static_cast<char>(code[0] + 1);
  run.account().verify_email("ana@example.com", wrong);
  auto events = run.take();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(arguments(events[0], "onEmailVerificationFailure"),
            Json::array({"That code doesn't match. Use the newest six-digit code we sent.", nullptr}));

  run.account().verify_email("ana@example.com", code);
  // The order matters: the page learns of the sign-in, then the GoPro session is restored and the
  // settings load, and the verification step is reported as done only at the end.
  EXPECT_EQ(run.take(), (Events{kSignedIn, user_status("ana@example.com"), kRestore, kLoadSettings,
                                "onEmailVerificationSuccess()"}));
  EXPECT_EQ(run.account().current_email(), "ana@example.com");

  // Confirming the code is not the end of it: the client takes the new token to the session check,
  // and that request is looked at here.
  const auto check = cloud().last_request(Endpoint::account_verify_session);
  ASSERT_TRUE(check.has_value());
  const std::string token = remembered_token();
  ASSERT_FALSE(token.empty());
  // EXPECT_TRUE over == prints just the expression when it fails, where EXPECT_EQ would print both
  // values and with them the token.
  EXPECT_TRUE(check->header("Authorization") == "Bearer " + token) << "the check carries the token as a bearer";

  // An exact match, 0600: one more bit for the group or for others fails it.
  EXPECT_EQ(access_of(session_file()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_text(session_file()).find(token), std::string::npos) << "the token is in the clear on disk";
  const Json stored = read_json_file(session_file());
  EXPECT_EQ(stored["user"]["lastName"], "Bé") << "the service's session is kept as it came";
  EXPECT_FALSE(stored.contains("email")) << "the confirmed e-mail is not written back";
}

TEST_F(AccountClientTest, SignUpWithoutVerificationSignsInAtOnceAndStopsThereBeforeSetup) {
  service().set_verification(false);
  // The run takes this flag by value in its constructor, so it has to be set before start(); a
  // later change would not reach the run.
  setup_complete = false;
  ProgramRun& run = start();
  run.account().signup("cy@example.com", "long enough", "Cy", "D", "");
  // Before first-run setup nothing follows the sign-in, not even loadSettings.
  EXPECT_EQ(run.take(), (Events{kSignedIn, user_status("cy@example.com")}));
  // The missing setup holds back the hook and the settings, not the storing of the session.
  EXPECT_FALSE(remembered_token().empty());
}

TEST_F(AccountClientTest, StartWithoutASessionFileAsksForSignInAndRestoresNothing) {
  ProgramRun& run = start();
  run.account().js_is_ready();
  EXPECT_EQ(run.take(), (Events{kAskToSignIn, kLoadSettings}));
  // Without a file there is no token to check, so the service must not be asked at all.
  EXPECT_EQ(cloud().request_count(Endpoint::account_verify_session), 0U);
}

// What a start makes of a remembered session, by how the service answers
// the check: only a 4xx other than 429 is a verdict on the session.
TEST_F(AccountClientTest, StartChecksTheRememberedSessionAndKeepsItThroughFailures) {
  const std::string email = "bo@example.com";
  const Events signed_in = {kSignedIn, user_status(email), kRestore, kLoadSettings};
  const Events forgotten = {kAskToSignIn, kToldRevoked, kLoadSettings};
  const Events failed = {kAskToSignIn, kToldUnavailable, kLoadSettings};
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // A reference to one of the three lists above, because the loop tells the outcomes apart by
    // address. A list written directly into a case would be a temporary, gone before the loop
    // runs.
    const Events& expected;
    std::optional<std::string> url = std::nullopt;
  };
  const std::string unreachable = closed_url();
  // The prepare functions run inside the loop, after that round's sign-in, so the expired case
  // reads the token just stored and not one from an earlier round.
  const std::vector<Case> cases = {
      {"accepted", [] {}, signed_in},
      {"revoked", [&] { revoke_all(email); }, forgotten},
      {"expired", [&] { service().expire(remembered_token()); }, forgotten},
      {"401", [&] { cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 401)); }, forgotten},
      {"403", [&] { cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 403)); }, forgotten},
      {"404", [&] { cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 404)); }, forgotten},
      {"500", [&] { cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 500)); }, failed},
      {"503", [&] { cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 503)); }, failed},
      {"429", [&] { cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 429)); }, failed},
      {"an HTML error page", [&] { service().set_html_errors(true); }, failed},
      {"a stall past the time limit", [&] { service().set_stall(std::chrono::milliseconds(3000)); }, failed},
      {"no service listening", [] {}, failed, unreachable},
  };
  // Only the start's check is cut short, so that the stall passes its limit;
  // the sign-ins around it keep the fixture's ample one, busy machine or not.
  const auto ample = timing.request_timeout;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timing.request_timeout = ample;
    // Every round signs in anew, since a round that ended in a revoked session has deleted the
    // file.
    sign_in(email, "password1");
    c.prepare();
    // Set between the sign-in and start(), because a run gets its time limit when it is built.
    // With 1500 ms the check gives up well before the 3000 ms stall ends.
    timing.request_timeout = std::chrono::milliseconds(1500);
    ProgramRun& run = start(c.url);
    timing.request_timeout = ample;
    run.account().js_is_ready();
    EXPECT_EQ(run.take(), c.expected);
    // All three disturbances are lifted before the second start below, which has to get a normal
    // answer, and before the next round's sign-in.
    cloud().clear_faults();
    service().set_html_errors(false);
    service().set_stall({});
    // Compares addresses, not contents: the case refers to this very list. Only a verdict on the
    // session removes the file and the current e-mail.
    if (&c.expected == &forgotten) {
      EXPECT_FALSE(std::filesystem::exists(session_file()));
      EXPECT_EQ(run.account().current_email(), "");
    } else {
      // The session survives for the next start.
      ProgramRun& next = start();
      next.account().js_is_ready();
      EXPECT_EQ(next.take(), signed_in);
    }
  }
}

TEST_F(AccountClientTest, SignInWithoutRememberDeletesTheFileAndTheNextStartAsks) {
  // Leaves a session file behind, so the test shows that a later sign-in without remembering
  // removes an older session and does not merely skip the writing.
  sign_in("di@example.com", "password1");
  ProgramRun& run = start();
  // The last argument turns remembering off. The run itself is signed in as usual, with the same
  // four events; only the file differs.
  run.account().login("di@example.com", "password1", false);
  EXPECT_EQ(run.take(), (Events{kSignedIn, user_status("di@example.com"), kRestore, kLoadSettings}));
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  ProgramRun& next = start();
  next.account().js_is_ready();
  EXPECT_EQ(next.take(), (Events{kAskToSignIn, kLoadSettings}));
}

// Service texts with quotes, angle brackets and non-ASCII characters reach
// the page as one whole argument.
TEST_F(AccountClientTest, ServiceMessagesReachThePageWhole) {
  service().add_account("el@example.com", "password1");
  // Each expected list ends in null where the client's own texts carry a catalogue entry: these
  // words come from the service and have none. The two callbacks that report success or failure
  // have that flag between text and entry.
  const std::vector<CallbackCase> cases = {
      {"onUserAuthFailure", [](Account& a) { a.login("el@example.com", "wrong pass"); },
       Json::array({R"(Wrong e-mail or password. Try again, or choose "Forgot password?".)", nullptr})},
      {"onUserAuthFailure", [](Account& a) { a.signup("EL@example.com", "password1", "", "", ""); },
       Json::array({"An account for «el@example.com» already exists — sign in instead.", nullptr})},
      {"onUserAuthFailure", [](Account& a) { a.signup("<img src=x onerror='alert(1)'>", "password1", "", "", ""); },
       Json::array({R"("<img src=x onerror='alert(1)'>" is not an e-mail address.)", nullptr})},
      {"onEmailVerificationFailure", [](Account& a) { a.verify_email("nobody@example.com", "123456"); },
       Json::array({"There is no sign-up waiting for <nobody@example.com>.", nullptr})},
      {"onResendVerificationResult", [](Account& a) { a.resend_verification("el@example.com"); },
       Json::array({"There is no sign-up waiting for <el@example.com>.", false, nullptr})},
      {"showForgotPasswordStatus", [](Account& a) { a.forgot_password("el@example.com"); },
       Json::array({"If <el@example.com> has an account, a reset link is on its way.", true, nullptr})},
  };
  ProgramRun& run = start();
  expect_callbacks(run, cases);
  // The last case really asked for a mail, and exactly one was sent for it.
  EXPECT_EQ(service().reset_mails("el@example.com"), 1U);
  EXPECT_EQ(run.account().current_email(), "");
}

TEST_F(AccountClientTest, AnAnswerThatIsNotJsonGivesAFixedTextNeverTheHtml) {
  service().add_account("fi@example.com", "password1");
  // Stays on for the whole test, so the sign-up below creates nothing and the later cases for the
  // same address fail on the unreadable answer, not on a missing sign-up.
  service().set_html_errors(true);
  const std::vector<CallbackCase> cases = {
      {"onUserAuthFailure", [](Account& a) { a.login("fi@example.com", "password1"); },
       Json::array({kUnreadable, said_json("service.accountUnreadable")})},
      {"onUserAuthFailure", [](Account& a) { a.signup("fj@example.com", "password1", "", "", ""); },
       Json::array({kUnreadable, said_json("service.accountUnreadable")})},
      {"onEmailVerificationFailure", [](Account& a) { a.verify_email("fj@example.com", "000000"); },
       Json::array({kUnreadable, said_json("service.accountUnreadable")})},
      {"onResendVerificationResult", [](Account& a) { a.resend_verification("fj@example.com"); },
       Json::array({kUnreadable, false, said_json("service.accountUnreadable")})},
      {"showForgotPasswordStatus", [](Account& a) { a.forgot_password("fi@example.com"); },
       Json::array({kUnreadable, false, said_json("service.accountUnreadable")})},
  };
  ProgramRun& run = start();
  expect_callbacks(run, cases);
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(AccountClientTest, ResendTellsSuccessAndFailureApart) {
  ProgramRun& run = start();
  run.account().signup("gu@example.com", "long enough", "", "", "");
  // Throws away the verification step's event, so that the next comparison starts from an empty
  // list.
  run.take();
  const std::string first = mailed_code("gu@example.com");

  run.account().resend_verification("gu@example.com");
  EXPECT_EQ(run.take(),
            Events{R"(onResendVerificationResult("A new code is on its way to <gu@example.com>.", true, null))"});
  const std::string second = mailed_code("gu@example.com");
  // Two codes can be equal by chance. Then the first one is still valid and would sign in, so the
  // check on the older code applies only when they differ.
  if (second != first) {
    run.account().verify_email("gu@example.com", first);
    // One event is enough to tell: a refused code gives a single failure callback, while an
    // accepted one gives a whole series of sign-in events.
    EXPECT_EQ(run.take().size(), 1U) << "the older code no longer works";
  }

  // A failure whose answer has no message is still a failure.
  cloud().add_fault(Fault::status_on(Endpoint::account_resend, 500).times(1));
  run.account().resend_verification("gu@example.com");
  // With no message from the service the client uses a text of its own, so a catalogue entry comes
  // along in place of null.
  EXPECT_EQ(run.take(), Events{R"(onResendVerificationResult("The verification code could not be sent.", false, )" +
                               said("service.codeNotSent") + ")"});

  ProgramRun& offline = start(closed_url());
  offline.account().resend_verification("gu@example.com");
  EXPECT_EQ(offline.take(), Events{std::string(R"(onResendVerificationResult(")") + kNetwork + "\", false, " +
                                   said("service.network") + ")"});
  // Here the sign-in request itself gets no connection, so the network text comes alone. The
  // sign-in prompt is added only when the sign-in succeeds and the session check after it fails.
  offline.account().login("gu@example.com", "long enough");
  EXPECT_EQ(offline.take(),
            Events{std::string(R"(onUserAuthFailure(")") + kNetwork + "\", " + said("service.network") + ")"});
  offline.account().forgot_password("gu@example.com");
  EXPECT_EQ(offline.take(), Events{std::string(R"(showForgotPasswordStatus(")") + kNetwork + "\", false, " +
                                   said("service.network") + ")"});
}

// The page's dialog waits on a sign-in until one of these answers comes.
TEST_F(AccountClientTest, ASignInWhoseCheckFailsAlwaysSaysWhy) {
  // Leaves a remembered session behind, so the missing file further down proves a deletion.
  sign_in("ne@example.com", "password1");
  timing.request_timeout = std::chrono::milliseconds(1500);
  ProgramRun& run = start();
  // The fault hits the check and not the sign-in: the password is accepted, and the new token is
  // then refused. times(1) uses it up, so the part below starts without it.
  cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 401).times(1));
  run.account().login("ne@example.com", "password1");
  // The same 401 that a start reports as a saved sign-in no longer valid is here a sign-in not
  // accepted, because the user has only just given the password.
  EXPECT_EQ(run.take(), (Events{kAskToSignIn, kToldRefused}));
  EXPECT_EQ(run.account().current_email(), "");
  EXPECT_FALSE(std::filesystem::exists(session_file()));

  // The check gets no answer, twice: each sign-in is told, not just the first.
  cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 503).times(2));
  // Each sign-in makes one check and so uses up one of the two faults. Both tell the reason,
  // unlike repeated starts, which report the same outage once.
  run.account().login("ne@example.com", "password1");
  run.account().login("ne@example.com", "password1");
  EXPECT_EQ(run.take(), (Events{kAskToSignIn, kToldUnavailable, kAskToSignIn, kToldUnavailable}));

  // A forgotten-password request that times out gets the network text too.
  service().set_stall(std::chrono::milliseconds(3000));
  run.account().forgot_password("ne@example.com");
  EXPECT_EQ(run.take(), Events{std::string(R"(showForgotPasswordStatus(")") + kNetwork + "\", false, " +
                               said("service.network") + ")"});
  service().set_stall({});
}

TEST_F(AccountClientTest, AnUnavailableServiceIsToldOnceUntilItAnswersAgain) {
  sign_in("ha@example.com", "password1");
  ProgramRun& run = start();
  service().set_html_errors(true);
  // The page may report ready more than once in a run, and each time the remembered session is
  // checked again. The second call still asks for a sign-in and loads the settings, but leaves out
  // the notice.
  run.account().js_is_ready();
  run.account().js_is_ready();
  EXPECT_EQ(run.take(), (Events{kAskToSignIn, kToldUnavailable, kLoadSettings, kAskToSignIn, kLoadSettings}));

  service().set_html_errors(false);
  // One good answer ends the outage, so the failure after it counts as a new one and is told
  // again.
  run.account().js_is_ready();
  EXPECT_EQ(run.take(), (Events{kSignedIn, user_status("ha@example.com"), kRestore, kLoadSettings}));
  service().set_html_errors(true);
  run.account().js_is_ready();
  EXPECT_EQ(run.take(), (Events{kAskToSignIn, kToldUnavailable, kLoadSettings}));
}

TEST_F(AccountClientTest, APlainTokenFromAnEarlierVersionIsReadAndWrittenBackProtected) {
  service().add_account("io@example.com", "password1");
  // The token comes straight from the service, so no client has written a session file yet and the
  // one below is the first.
  const std::string token = service().issue_token("io@example.com");
  ASSERT_FALSE(token.empty());
  // The token stands in the file unprotected, next to a key the sign-in does not need, which has
  // to survive the rewriting.
  write_text(session_file(), R"({"token": ")" + token + R"(", "plan": "pro"})");

  ProgramRun& run = start();
  run.account().js_is_ready();
  EXPECT_EQ(run.take(), (Events{kSignedIn, user_status("io@example.com"), kRestore, kLoadSettings}));
  // The start alone, without a new sign-in, replaces the plain token. The same token stays in use,
  // the extra key is kept and the access is narrowed to the owner.
  EXPECT_EQ(read_text(session_file()).find(token), std::string::npos) << "the plain token is still on disk";
  EXPECT_EQ(remembered_token(), token);
  EXPECT_EQ(read_json_file(session_file())["plan"], "pro");
  EXPECT_EQ(access_of(session_file()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AccountClientTest, ATokenThatCannotBeProtectedIsNeverWritten) {
  sign_in("jo@example.com", "password1");
  // Set after the sign-in, so a file with a protected token already exists. The run gets the
  // protector by reference and sees the change.
  protector.refuse = true;
  ProgramRun& run = start();
  run.account().login("jo@example.com", "password1");
  // Failing to protect the token does not fail the sign-in: this run works as usual, and only the
  // next start will have nothing to restore.
  EXPECT_EQ(run.take(), (Events{kSignedIn, user_status("jo@example.com"), kRestore, kLoadSettings}));
  EXPECT_FALSE(std::filesystem::exists(session_file())) << "an earlier file would hold an older session";
}

TEST_F(AccountClientTest, SignOutDropsTheGoProCookieAndForgetsTheSession) {
  sign_in("ka@example.com", "password1");
  ProgramRun& run = start();
  run.account().js_is_ready();
  run.take();
  // Makes sure there is a session to end; otherwise the empty e-mail after the sign-out would
  // prove nothing.
  ASSERT_EQ(run.account().current_email(), "ka@example.com");
  run.account().logout();
  // The cookie is dropped before the page is told of the sign-out.
  EXPECT_EQ(run.take(), (Events{kDropCookie, "onUserLogout()"}));
  EXPECT_EQ(run.account().current_email(), "");
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

// A sign-out while the start's check is on its way: the late answer must
// not bring the session back.
TEST_F(AccountClientTest, AnAnswerForASessionSignedOutMeanwhileIsDropped) {
  sign_in("mo@example.com", "password1");
  // Long enough that the sign-out surely comes first; within the time limit.
  service().set_stall(std::chrono::milliseconds(3000));
  // Longer than the stall, so the check does end with a good answer. With a shorter limit it would
  // time out, and the test would no longer cover a late success.
  timing.request_timeout = std::chrono::milliseconds(8000);
  ProgramRun& run = start();
  // js_is_ready() returns only when the check has its answer, so it needs a thread of its own for
  // the sign-out to overtake it.
  std::thread startup([&] { run.account().js_is_ready(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits until the service holds the request; a sign-out before that would meet no check under
  // way. The deadline keeps a request that never arrives from hanging the test.
  while (service().stalled() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, and that
  // ends the whole program.
  EXPECT_EQ(service().stalled(), 1U) << "the check never reached the service";
  run.account().logout();
  // The join has to come before take(), since only then has the late answer been handled and could
  // have left its events.
  startup.join();
  // The late answer adds neither a sign-in nor a prompt. The start still finishes by loading the
  // settings.
  EXPECT_EQ(run.take(), (Events{kDropCookie, "onUserLogout()", kLoadSettings}));
  EXPECT_EQ(run.account().current_email(), "");
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(AccountClientTest, NoPasswordOrTokenReachesTheLog) {
  if (!log::enabled) GTEST_SKIP() << "the debug log is off in this build";
  const auto file = data / "brindlo.log";
  log::start(file);
  const std::string password = "pass-Secret-1";
  service().add_account("lu@example.com", password);
  ProgramRun& run = start();
  run.account().login("lu@example.com", "wrong-Secret-2");
  run.account().login("lu@example.com", password);
  // Read before the sign-out below, which deletes the file. An empty token could not slip through:
  // find() would report it at position 0 and fail the last check.
  const std::string token = remembered_token();
  cloud().add_fault(Fault::status_on(Endpoint::account_verify_session, 503));
  // Together the runs cover a wrong password, a good sign-in, a failed check, an unreachable
  // service and a sign-out, each a place where a log line could carry a secret.
  start().account().js_is_ready();
  start(closed_url()).account().login("lu@example.com", password);
  run.account().logout();

  const std::string text = read_text(file);
  // Guards the checks below: in an empty log no secret would be found either, and the test would
  // pass without having looked at anything.
  EXPECT_NE(text.find("Session verification failed: "), std::string::npos) << "the log was not written";
  for (const std::string& secret : {password, std::string("wrong-Secret-2"), token}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "a secret reached the log";
  }
}

}  // namespace
}  // namespace brindlo::testing
