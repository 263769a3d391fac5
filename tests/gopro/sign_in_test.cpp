// Sign-in through the login window: auto-fill on each shape of login page,
// capture of the cookies, remembered sessions and their restore.
#include <sys/stat.h>

#include "core/json.h"
#include "core/log.h"
#include "gopro/autofill_script.h"
#include "tests/gopro/sign_in_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::LoginVariant;

// The plus sign, the at sign and the umlaut matter to the tests of file names and keyring keys
// below.
constexpr const char* kAccount = "ana+1@exämple.com";
// What a remembered session of kAccount is sealed for.
constexpr const char* kPurpose = "gopro_session ana+1@exämple.com";

// The extra cookie comes first and the token second. The token's value differs at each sign-in, so
// the prefix stops before it.
std::string expected_cookie_prefix() { return std::string(devcloud::kLoginExtraCookie) + "=eu-west; gp_access_token="; }

// Runs the whole path for each page shape: store credentials, open the window, let the script fill
// and submit, then capture the cookies. The shapes differ in how the fields or the button are
// found and in how the form is sent, but the outcome must be the same for all.
TEST_F(SignInTest, AutoFillSignsInOnEveryShapeOfLoginPage) {
  const struct {
    const char* what;
    LoginVariant variant;
  } cases[] = {
      {"standard form", LoginVariant::standard},
      {"fields appear late", LoginVariant::delayed_fields},
      {"later selectors, button by test id", LoginVariant::other_names},
      {"button found by its text only", LoginVariant::text_button},
      {"framework watches its own setters", LoginVariant::watched_setter},
      {"the stored e-mail already shown", LoginVariant::prefilled_email},
      {"a script posts the form", LoginVariant::script_form},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh cloud and object for each page shape.
    fresh();
    // Must come before sign_in(), which asks for cloud() itself and would otherwise create the
    // standard page. A variant passed once the cloud exists has no effect.
    cloud(c.variant);
    account_.set(kAccount);
    ASSERT_TRUE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
    sign_in().login_gopro_native(false);
    ASSERT_TRUE(pump_until_success());

    ASSERT_EQ(held().size(), 1u);
    const std::string cookie = held()[0];
    // All three cookies in the order they were set, the HttpOnly token too.
    EXPECT_EQ(cookie.rfind(expected_cookie_prefix(), 0), 0u) << cookie.substr(0, 20);
    // The user id closes the string, so no cookie follows it.
    EXPECT_TRUE(cookie.ends_with("; gp_user_id=" + user_id()));
    EXPECT_NE(cookie, cloud().valid_cookie()) << "a token of its own";
    EXPECT_TRUE(accepted(cookie));
    // Auto-fill polls, so a count of 1 also shows that it did not submit the form a second time.
    EXPECT_EQ(cloud().request_count(Endpoint::login_submit), 1u);
    // The window has closed, and remember-me off wrote nothing.
    ASSERT_TRUE(pump_until([&] { return !windows()[0].window->is_open(); }));
    EXPECT_FALSE(std::filesystem::exists(session_file()));
  }
}

// Checks the window in two ways: first the options it was opened with, then what a script inside
// the page can really see. The second half opens another window to show that cookies do not carry
// over.
TEST_F(SignInTest, TheWindowIsGoProsPageAloneAndEphemeral) {
  cloud();
  sign_in().login_gopro_native(false);
  const auto window = login_window();
  ASSERT_NE(window, nullptr);
  // The recording toolkit copies the options before handing them to the real one, so these are the
  // values the sign-in asked for.
  const auto options = windows()[0].options;
  EXPECT_EQ(options.title, "GoPro Login");
  EXPECT_EQ(options.width, 500);
  EXPECT_EQ(options.height, 700);
  EXPECT_EQ(options.url, cloud().base_url() + "/login");
  EXPECT_EQ(options.allowed_origins, std::vector<std::string>{cloud().base_url()});
  EXPECT_TRUE(options.ephemeral);
  EXPECT_FALSE(options.file.has_value());
  EXPECT_FALSE(static_cast<bool>(options.on_message));
  // GoPro's own page is what it shows, with no bridge to the program in it.
  EXPECT_EQ(eval_now(*window, "location.href").value, Json(cloud().base_url() + "/login").dump());
  // Results come back as JSON text, which is why an expected string has quotes inside the raw
  // literal.
  EXPECT_EQ(
      eval_now(*window, "typeof window.brindlo + ',' + typeof (window.webkit && window.webkit.messageHandlers)").value,
      R"("undefined,undefined")");

  // Ephemeral in effect: what one sign-in window keeps, the next never sees.
  EXPECT_EQ(eval_now(*window, "document.cookie = 'left_behind=1; max-age=3600; path=/'; document.cookie").value,
            R"("left_behind=1")");
  // Closing the window ends the first worker, and its cancel callback is awaited before the next
  // sign-in starts. The recorder and the toolkit are kept, so the next window has index 1.
  window->close();
  ASSERT_TRUE(pump_until([&] { return recorder_.has("onGoProLoginCancelled()"); }, 5s));
  sign_in().login_gopro_native(false);
  const auto next = login_window(1);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(
      pump_until([&] { return eval_now(*next, "location.href").value == Json(cloud().base_url() + "/login").dump(); }));
  EXPECT_EQ(eval_now(*next, "document.cookie").value, R"("")");
}

// Pages where auto-fill does its part but no sign-in follows: the worker keeps
// waiting, and the user closing the window ends it.
TEST_F(SignInTest, WithoutASignInTheWorkerWaitsUntilTheWindowCloses) {
  // In the first case the page already shows someone else's e-mail, so the stored password must
  // not be typed next to it and the password part stays empty. In the second both fields are
  // filled, but there is nothing for the script to press.
  const struct {
    const char* what;
    LoginVariant variant;
    const char* prefill;
    const char* fields;  // the e-mail and password fields after auto-fill
    bool told_to_press;  // the main window asks the user to press the site's button
  } cases[] = {
      {"another e-mail already filled in", LoginVariant::prefilled_email, "someone@else.test",
       R"("someone@else.test|")", false},
      {"no submit control", LoginVariant::no_submit, "", R"("hero@devcloud.test|pa|ss word")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    cloud(c.variant, c.prefill);
    account_.set(kAccount);
    ASSERT_TRUE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
    sign_in().login_gopro_native(true);
    const auto window = login_window();
    ASSERT_NE(window, nullptr);
    const auto fields = [&] {
      return eval_now(*window,
                      "document.querySelector('input[type=email]').value + '|' + "
                      "document.querySelector('input[type=password]').value")
          .value;
    };
    // Auto-fill, however slow the page is to load; then a few polls more, in
    // which nothing else may happen.
    pump_until([&] { return fields() == c.fields; });
    // At the fixture's 100 ms poll interval this leaves room for about 15 polls, enough for a
    // wrong second fill or submit to show.
    pump_for(1500ms);
    EXPECT_EQ(cloud().request_count(Endpoint::login_submit), 0u);
    EXPECT_EQ(fields(), c.fields);
    // The hint belongs to the page without a button. With a foreign e-mail nothing was filled, so
    // asking the user to press submit would make no sense.
    EXPECT_EQ(recorder_.has("onGoProSubmitNeeded()"), c.told_to_press);
    EXPECT_TRUE(held().empty());
    EXPECT_TRUE(window->is_open());

    window->close();
    ASSERT_TRUE(pump_until([&] { return recorder_.has("onGoProLoginCancelled()"); }, 5s));
    EXPECT_FALSE(recorder_.has("onAuthSuccess()"));
    EXPECT_FALSE(std::filesystem::exists(session_file()));
  }
}

// Whether the page shows the refusal or the login request answers with an
// error status, a refused stored password ends the sign-in within seconds.
TEST_F(SignInTest, ARefusedStoredPasswordEndsTheSignInAndSaysSo) {
  const struct {
    const char* what;
    LoginVariant variant;
  } cases[] = {
      {"the request answers 401", LoginVariant::standard},
      {"the page shows the refusal", LoginVariant::script_form},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    cloud(c.variant);
    account_.set(kAccount);
    // Saving succeeds because the password is not checked here; the login page is the first to
    // refuse it.
    ASSERT_TRUE(sign_in().save_gopro_creds(devcloud::kLoginEmail, "wrong"));
    sign_in().login_gopro_native(true);
    ASSERT_NE(login_window(), nullptr);
    ASSERT_TRUE(pump_until([&] { return cloud().request_count(Endpoint::login_submit) == 1; }));
    // Timed from the moment the server has seen the post, so a slow page load does not count
    // against the limit.
    const auto posted = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] { return recorder_.has("onStoredPasswordRefused()"); }, 10s));
    // Five seconds is far below the fixture's 30 s overall limit, so the ending must come from the
    // refusal and not from the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 5s);
    ASSERT_TRUE(pump_until([&] { return !windows()[0].window->is_open(); }));
    EXPECT_EQ(cloud().request_count(Endpoint::login_submit), 1u) << "tried once, not again and again";
    EXPECT_TRUE(held().empty());
    // A refusal has its own callback. The window is closed here by the program, and that must not
    // be reported as the user cancelling or as a time-out.
    EXPECT_FALSE(recorder_.has("onGoProLoginCancelled()"));
    EXPECT_FALSE(recorder_.has(
        R"(showAuthError("Login timed out.", isTourActive, {"key":"service.loginTimeout","params":{}}))"));
  }
}

// The login page sends the window to a look-alike on another origin, which
// sets cookies of GoPro's names with a live token.
TEST_F(SignInTest, ThePasswordAndTheCookiesAreGoProsOriginsAlone) {
  // Covers the same redirect twice. First the other origin is not allowed and the window has to
  // stay where it is; then it is allowed, and neither the password nor the cookies may cross over.
  // Last, the fill script is run there directly.
  cloud(LoginVariant::elsewhere);
  account_.set(kAccount);
  ASSERT_TRUE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
  sign_in().login_gopro_native(true);
  ASSERT_TRUE(pump_until([&] { return !windows().empty(); }));
  const auto window = windows()[0].window;
  // Time for the redirect to be tried and for several polls, so the zero count below means
  // something.
  pump_for(1500ms);
  // Not listed: the window never went there.
  EXPECT_EQ(cloud().request_count(Endpoint::login_elsewhere), 0u);
  EXPECT_EQ(uri_of(*window), cloud().base_url() + "/login");
  window->close();
  ASSERT_TRUE(pump_until([&] { return recorder_.has("onGoProLoginCancelled()"); }, 5s));

  // Listed (an identity provider, say): the window goes there, but nothing is
  // filled in and its cookies are no sign-in.
  fresh();
  // Set before the first sign_in() call, which passes the list on when it builds the object. The
  // braces are evaluated left to right, so the elsewhere cloud exists before other_origin() asks
  // for its port.
  login_hosts_ = {cloud(LoginVariant::elsewhere).base_url(), other_origin()};
  account_.set(kAccount);
  ASSERT_TRUE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
  sign_in().login_gopro_native(true);
  ASSERT_TRUE(pump_until([&] { return !windows().empty(); }));
  const auto listed = windows()[0].window;
  // The host is the same server under the name localhost. Only the origin differs, which is enough
  // for the window to treat it as another site.
  ASSERT_TRUE(pump_until([&] { return uri_of(*listed) == other_origin() + "/elsewhere"; }));
  pump_for(1500ms);
  // Confirms that the look-alike did set its cookies. Without them, an empty held() would prove
  // nothing.
  EXPECT_NE(eval_now(*listed, "document.cookie").value.value_or("").find("gp_user_id="), std::string::npos);
  EXPECT_EQ(eval_now(*listed,
                     "document.querySelector('input[name=email]').value + '|' + "
                     "document.querySelector('input[name=password]').value")
                .value,
            R"("|")");
  // One request is the page load itself, so a posted form would make it 2.
  EXPECT_EQ(cloud().request_count(Endpoint::login_elsewhere), 1u) << "nothing was posted there";
  // No fill ran there: not even as far as the script's own check.
  for (const auto& text : listed->said()) EXPECT_NE(text, "Not GoPro's page: nothing filled");
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(listed->is_open());

  // The script holds to GoPro's origin by itself too.
  const std::string script = gopro_autofill_script(cloud().base_url(), "a@b.c", "pw", 10ms, 10ms);
  testing::Answer<std::string> answer;
  // Run straight in the window, past the worker that would not have started it on this page, so
  // the refusal comes from the script's own check.
  listed->eval_apart(script, {}, [&](std::optional<std::string> json) { answer = {true, std::move(json)}; });
  ASSERT_TRUE(pump_until([&] { return answer.answered; }));
  EXPECT_EQ(answer.value, R"("WRONG_ORIGIN")");
  // Well beyond the two 10 ms delays given to the script, so a late fill would have shown by now.
  pump_for(200ms);
  EXPECT_EQ(eval_now(*listed, "document.querySelector('input[name=email]').value").value, R"("")");
}

// The help link leads to an origin that is not listed. The click must end up at the desktop's URL
// opener while the sign-in window stays on the login page.
TEST_F(SignInTest, ALinkToAnotherSiteOpensInTheBrowser) {
  cloud();
  sign_in().login_gopro_native(false);
  const auto window = login_window();
  ASSERT_NE(window, nullptr);
  eval_now(*window, "document.getElementById('help').click(); 0");
  // The opened list is read under the desktop's mutex, here and in the check below.
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(desktop_.mutex);
    return !desktop_.opened.empty();
  }));
  {
    std::lock_guard lock(desktop_.mutex);
    EXPECT_EQ(desktop_.opened, std::vector<std::string>{other_origin() + "/help"});
  }
  // Gives a wrong navigation time to happen before the address and the request count are checked.
  pump_for(300ms);
  EXPECT_EQ(uri_of(*window), cloud().base_url() + "/login");
  EXPECT_EQ(cloud().request_count(Endpoint::login_elsewhere), 0u);
}

// The site's own scripts read its console: auto-fill tells only us.
TEST_F(SignInTest, AutoFillWritesNothingToThePagesConsole) {
  log::start(data_ / "brindlo.log");
  // Longer than the usual 300 ms, so the console can be replaced before auto-fill starts. It must
  // be set before the first sign_in() call, which takes the timing when it builds the object.
  timing_.first_wait = 1500ms;
  cloud();
  account_.set(kAccount);
  ASSERT_TRUE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
  sign_in().login_gopro_native(false);
  const auto window = login_window();
  ASSERT_NE(window, nullptr);
  // Replaces five console methods with recorders and stops the form from being sent. A real submit
  // would load another page and lose window.seen with it.
  eval_now(*window,
           "window.seen = []; for (const name of ['log', 'info', 'warn', 'error', 'debug']) "
           "console[name] = (...args) => { window.seen.push(args.join(' ')); }; "
           "document.querySelector('form').addEventListener('submit', (e) => { e.preventDefault(); "
           "window.submitted = true; }); 0");
  ASSERT_TRUE(pump_until([&] { return eval_now(*window, "window.submitted === true").value == "true"; }));
  EXPECT_EQ(eval_now(*window, "JSON.stringify(window.seen)").value, R"("[]")");
  // Shows that the script did report its steps, and that they went to our log instead. Builds with
  // logging off have nothing to look for.
  if (log::enabled) {
    const std::string text = read_text(data_ / "brindlo.log");
    EXPECT_NE(text.find("GoPro AutoFill: Filling credentials..."), std::string::npos);
    EXPECT_NE(text.find("GoPro AutoFill: Clicking submit button"), std::string::npos);
  }
}

// With no account there is no key to store credentials under, so saving fails. Remember-me is on
// all the same, and still no file may appear.
TEST_F(SignInTest, WithoutAnAccountTheUserSignsInByHandAndNothingIsKept) {
  cloud();
  EXPECT_FALSE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
  sign_in().login_gopro_native(true);
  const auto window = login_window();
  ASSERT_NE(window, nullptr);
  // Twice the fixture's 300 ms first wait, so auto-fill would have acted by now if it had anything
  // to type.
  pump_for(600ms);
  // No credentials: nothing was typed for the user.
  EXPECT_EQ(eval_now(*window, "document.querySelector('input[name=email]').value").value, R"("")");
  sign_in_by_hand(*window);
  ASSERT_TRUE(pump_until_success());
  ASSERT_EQ(held().size(), 1u);
  EXPECT_TRUE(accepted(held()[0]));
  EXPECT_TRUE(entry_names(data_.path()).empty());
}

// Sets cookies by script instead of signing in, to control which names exist at each poll. The
// values are made up, so the capture here goes by names and does not depend on the server
// accepting the token.
TEST_F(SignInTest, CaptureWaitsForBothSignInCookies) {
  cloud();
  sign_in().login_gopro_native(false);
  const auto window = login_window();
  ASSERT_NE(window, nullptr);
  eval_now(*window, "document.cookie = 'gp_access_token=tok; path=/'; document.cookie = 'a=1; path=/'; 0");
  // Covers the first wait of 300 ms and a few polls of 100 ms, during which the token is present
  // without the user id.
  pump_for(600ms);
  EXPECT_TRUE(held().empty()) << "the token alone is no sign-in";
  eval_now(*window, "document.cookie = 'gp_user_id=me; path=/'; document.cookie = 'a=2; path=/'; 0");
  ASSERT_TRUE(pump_until_success());
  // First appearance orders the names; the later value of a name wins.
  EXPECT_EQ(held(), std::vector<std::string>{"gp_access_token=tok; a=2; gp_user_id=me"});
}

// Each call opens a window with its own worker, and both report to the same holder. A capture in
// one window must neither end nor block the other.
TEST_F(SignInTest, TwoSignInsAtOnceEachEndAndTheLaterCaptureWins) {
  cloud();
  sign_in().login_gopro_native(false);
  sign_in().login_gopro_native(false);
  const auto first = login_window(0);
  const auto second = login_window(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The second window signs in first, so the order of captures is the reverse of the order of
  // opening. The entry added last is then the first window's cookie.
  sign_in_by_hand(*second);
  ASSERT_TRUE(pump_until([&] { return held().size() == 1; }, 20s));
  sign_in_by_hand(*first);
  ASSERT_TRUE(pump_until([&] { return held().size() == 2; }, 20s));
  // Differing strings show that each window had a session of its own, not one captured twice.
  EXPECT_NE(held()[0], held()[1]);
  EXPECT_TRUE(accepted(held()[1]));
  ASSERT_TRUE(pump_until([&] { return !first->is_open() && !second->is_open(); }));
}

TEST_F(SignInTest, NoSignInInTimeClosesTheWindowWithATimeOut) {
  // Has to be set before sign_in() builds the object. Nobody types anything and no credentials are
  // stored, so only this limit can end the wait.
  timing_.overall_limit = 1s;
  cloud();
  sign_in().login_gopro_native(false);
  ASSERT_TRUE(pump_until(
      [&] {
        return recorder_.has(
            R"(showAuthError("Login timed out.", isTourActive, {"key":"service.loginTimeout","params":{}}))");
      },
      10s));
  ASSERT_TRUE(pump_until([&] { return !windows()[0].window->is_open(); }));
  // The program closed the window itself, so the page hears of the time-out alone.
  EXPECT_FALSE(recorder_.has("onGoProLoginCancelled()"));
}

// Follows one remembered session through its life: the file is written, its mode and content are
// checked, the folders are searched for plain secrets, and a new object restores it. The checks on
// the file come before the restart because they need what the first sign-in left.
TEST_F(SignInTest, ARememberedSessionIsSealedOwnerOnlyAndRestoredAfterARestart) {
  // The debug log goes into the folder that is searched below.
  log::start(data_ / "brindlo.log");
  const std::string cookie = remembered_sign_in(kAccount);
  ASSERT_FALSE(cookie.empty());
  if (log::enabled) {
    EXPECT_NE(read_text(data_ / "brindlo.log").find("GoPro credentials saved for"), std::string::npos);
  }

  const auto file = session_file();
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: 0600 is read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Json stored = read_json_file(file);
  // One entry in the whole file, so nothing can lie beside the sealed cookie.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(protector_->is_protected(stored.at("cookie_string").get<std::string>()));

  // No plain cookie, password or key anywhere we or the web views write.
  const auto token = devcloud::cookie_value(cookie, devcloud::kTokenCookie).value_or("?");
  // The fallback is "?" because files_holding skips an empty needle, and a failed lookup would
  // then quietly drop out of the search.
  const auto key = store_->get(platform::kSealingKeyService, platform::kSealingKeyEntry).value_or("?");
  auto folders = web_view_folders();
  folders.push_back(data_.path());
  EXPECT_EQ(files_holding(folders, {token, devcloud::kLoginPassword, key}), std::vector<std::string>{});

  // The new protector is made over the same store, so the restore below also shows that the seal
  // does not depend on state in the old one.
  restart();
  ASSERT_TRUE(pump_until([&] { return !windows()[0].window->is_open(); }));
  sign_in()._load_gopro_session();
  // Checked without pumping: the restore has handed over its cookie by the time the call returns.
  // restart() does not clear held(), so the first sign-in counts as 1 and the restored cookie
  // makes 2.
  EXPECT_EQ(held().size(), 2u);
  EXPECT_EQ(held().back(), cookie);
  EXPECT_EQ(windows().size(), 1u) << "a valid session opens no window";
}

// Joins the restore path to the window path: the stored cookie is refused, the saved credentials
// are found, and a normal auto-fill sign-in follows. It ends with a new session file in place of
// the old one.
TEST_F(SignInTest, AnExpiredSessionWithCredentialsSignsInAgainThroughTheWindow) {
  const std::string first = remembered_sign_in(kAccount);
  ASSERT_FALSE(first.empty());
  const std::string sealed_first = read_json_file(session_file()).at("cookie_string");
  // Ends the token on the server while the file stays as it was, so the restore learns of it only
  // by asking.
  cloud().expire_token(devcloud::cookie_value(first, devcloud::kTokenCookie).value_or("?"));

  restart();
  // The first sign-in left its own onAuthSuccess() here. Kept, it would satisfy
  // pump_until_success() at once, and the overlay would not be script 0.
  recorder_.clear();
  sign_in()._load_gopro_session();
  // Both overlay scripts are already recorded when the restore returns, so the notice is shown and
  // taken down before the new sign-in finishes.
  EXPECT_EQ(recorder_.scripts().at(0),
            R"(showErrorOverlay("Session Expired", "Re-authenticating with saved credentials...", )"
            R"({"key":"service.sessionExpiredTitle","params":{}}, {"key":"service.sessionExpiredText","params":{}}))");
  EXPECT_EQ(recorder_.scripts().at(1), "hideErrorOverlay()");
  ASSERT_TRUE(pump_until_success());
  ASSERT_EQ(held().size(), 2u);
  EXPECT_NE(held()[1], first);
  EXPECT_TRUE(accepted(held()[1]));
  // Remembered again, under a new seal.
  const std::string sealed_again = read_json_file(session_file()).at("cookie_string");
  EXPECT_NE(sealed_again, sealed_first);
  // Opening needs the same purpose text the value was sealed with, so this also ties the new seal
  // to this account.
  EXPECT_EQ(protector_->unprotect(sealed_again, kPurpose), held()[1]);
}

// Neither case has saved credentials, so there is nothing to sign in with again, and the restore
// has to end quietly: no cookie held, no message, no window.
TEST_F(SignInTest, RestoreWithoutAUsableSessionOpensNoWindow) {
  const struct {
    const char* what;
    // Makes the stored value when the case runs, not when the table is built, because fresh()
    // replaces the cloud and the protector before each case.
    std::function<std::string(SignInTest&)> stored;
    bool file_stays;
  } cases[] = {
      {"expired, no credentials",
       [](SignInTest& t) {
         const std::string cookie = t.cloud().issue_cookie();
         t.cloud().expire_token(devcloud::cookie_value(cookie, devcloud::kTokenCookie).value_or("?"));
         return t.protector_->protect(cookie, kPurpose).value_or("");
       },
       false},
      {"sealed value altered",
       [](SignInTest& t) {
         std::string sealed = t.protector_->protect(t.cloud().issue_cookie(), kPurpose).value_or("");
         // A character in the middle: every bit of it counts, unlike the last ones.
         char& c = sealed[sealed.size() / 2 + 8];
         // Always yields a different character: an A becomes B, and anything else becomes A.
         c = c == 'A' ? 'B' : 'A';
         return sealed;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    account_.set(kAccount);
    write_json_file(session_file(), Json::object({{"cookie_string", c.stored(*this)}}));
    sign_in()._load_gopro_session();
    // The file goes when the server has refused the cookie inside it. A value that cannot be
    // opened was never put to the server, so its file is left in place.
    EXPECT_EQ(std::filesystem::exists(session_file()), c.file_stays);
    EXPECT_TRUE(held().empty());
    EXPECT_TRUE(recorder_.scripts().empty());
    pump_for(300ms);
    EXPECT_TRUE(windows().empty());
  }
}

// Offline, or a bad day at GoPro: no verdict on the session, so it stays for
// the next start, and the page says why there is no sign-in.
TEST_F(SignInTest, ARememberedSessionGoProCannotCheckIsKept) {
  // Three ways to get no clear answer: no connection, a server error and a rate limit. They must
  // be told apart from a 401, which does count as a verdict.
  const struct {
    const char* what;
    std::function<void(devcloud::Server&)> break_cloud;
  } cases[] = {
      {"offline", [](devcloud::Server& cloud) { cloud.stop(); }},
      {"503", [](devcloud::Server& cloud) { cloud.add_fault(devcloud::Fault::status_on(Endpoint::media_user, 503)); }},
      {"429", [](devcloud::Server& cloud) { cloud.add_fault(devcloud::Fault::status_on(Endpoint::media_user, 429)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    account_.set(kAccount);
    // Credentials are there on purpose: a new sign-in would be possible, so the missing window
    // below shows that it was held back.
    ASSERT_TRUE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
    const std::string cookie = cloud().issue_cookie();
    const std::string sealed = protector_->protect(cookie, kPurpose).value_or("");
    write_json_file(session_file(), Json::object({{"cookie_string", sealed}}));
    // Comes last, as issuing the cookie needs the cloud first, and only the restore is meant to
    // meet the fault.
    c.break_cloud(cloud());
    sign_in()._load_gopro_session();
    // The very same sealed text, so the file was neither removed nor sealed afresh.
    EXPECT_EQ(read_json_file(session_file()).at("cookie_string"), sealed);
    EXPECT_TRUE(held().empty());
    // Compares the full list, so the notice must be the one script sent, with no overlay or
    // success beside it.
    EXPECT_EQ(recorder_.scripts(),
              std::vector<std::string>{R"(showAuthError("GoPro cannot be reached right now. Your GoPro sign-in is )"
                                       R"(kept; please try again later.", isTourActive, )"
                                       R"({"key":"service.goproUnreachable","params":{}}))"});
    pump_for(300ms);
    EXPECT_TRUE(windows().empty()) << "no sign-in window for a session that may be fine";
  }
}

// A valid seal and a live cookie, but the wrong owner. The file name alone would let it through;
// the purpose inside the seal is what stops it.
TEST_F(SignInTest, ASessionFileOfAnotherAccountDoesNotOpen) {
  account_.set("bob@example.com");
  const std::string sealed = protector_->protect(cloud().issue_cookie(), "gopro_session bob@example.com").value_or("");
  ASSERT_FALSE(sealed.empty());
  // Copied to kAccount's name.
  account_.set(kAccount);
  // session_file() follows the current account, so this writes bob's sealed value under the name
  // that belongs to kAccount.
  write_json_file(session_file(), Json::object({{"cookie_string", sealed}}));
  sign_in()._load_gopro_session();
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(recorder_.scripts().empty());
}

// The earlier naming turned both the plus and the at sign into an underscore, so two accounts
// could meet in one name. A file is taken over when the name allows a single owner and left
// untouched when it does not.
TEST_F(SignInTest, ASessionUnderItsEarlierNameIsMovedOnceWhenItCanOnlyBeThisAccounts) {
  const std::string cookie = cloud().issue_cookie();
  // "ana+1@..." and "ana_1@..." once shared the name "ana_1_exämple.com":
  // such a file is left alone; "ana@..." alone had "ana_exämple.com".
  write_json_file(data_ / "gopro_session_ana_1_exämple.com.json", Json::object({{"cookie_string", cookie}}));
  account_.set(kAccount);
  sign_in()._load_gopro_session();
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(std::filesystem::exists(data_ / "gopro_session_ana_1_exämple.com.json"));

  write_json_file(data_ / "gopro_session_ana_exämple.com.json", Json::object({{"cookie_string", cookie}}));
  // The object asks for the account through a callback, so changing it here is enough and no
  // restart is needed.
  account_.set("ana@exämple.com");
  sign_in()._load_gopro_session();
  EXPECT_EQ(held(), std::vector<std::string>{cookie});
  EXPECT_FALSE(std::filesystem::exists(data_ / "gopro_session_ana_exämple.com.json"));
  const std::string stored = read_json_file(session_file()).at("cookie_string");
  // The earlier file held the cookie in plain text. After the move it is sealed, and for this
  // account.
  EXPECT_EQ(protector_->unprotect(stored, "gopro_session ana@exämple.com"), cookie);
}

// The file already has the current name, but its value is not sealed. The restore must accept it
// once and replace it with a sealed one in the same place.
TEST_F(SignInTest, APlainSessionFromAnEarlierVersionIsRestoredAndSealed) {
  account_.set(kAccount);
  const std::string cookie = cloud().issue_cookie();
  write_json_file(session_file(), Json::object({{"cookie_string", cookie}}));
  sign_in()._load_gopro_session();
  ASSERT_EQ(held(), std::vector<std::string>{cookie});
  EXPECT_TRUE(recorder_.has("onAuthSuccess()"));
  const std::string stored = read_json_file(session_file()).at("cookie_string");
  EXPECT_TRUE(protector_->is_protected(stored));
  EXPECT_EQ(protector_->unprotect(stored, kPurpose), cookie);
}

// Goes from no account to one and then to another on the same object, checking that the keyring
// key, the session file and the saved credentials follow the current account.
TEST_F(SignInTest, CredentialsAndSessionsArePerAccount) {
  cloud();
  EXPECT_FALSE(sign_in()._get_gopro_keyring_key().has_value());
  EXPECT_FALSE(sign_in()._get_gopro_session_file().has_value());
  EXPECT_EQ(sign_in().get_saved_gopro_email(), "");

  account_.set(kAccount);
  EXPECT_EQ(sign_in()._get_gopro_keyring_key(), std::string("gopro_creds_") + kAccount);
  // Spelled out in full instead of calling session_file(), which uses the same id function and
  // would not notice a change. A different id would leave existing session files unfound.
  EXPECT_EQ(sign_in()._get_gopro_session_file(), data_ / "gopro_session_128930b2626e7d97cbb7facc3f98fafd.json");
  ASSERT_TRUE(sign_in().save_gopro_creds("me@gopro.test", "a|b|c"));
  EXPECT_EQ(sign_in().get_saved_gopro_email(), "me@gopro.test");
  EXPECT_EQ(sign_in()._get_gopro_creds(), (std::pair<std::string, std::string>{"me@gopro.test", "a|b|c"}));
  // An e-mail with a bar could never be read back as it was.
  EXPECT_FALSE(sign_in().save_gopro_creds("odd|me@gopro.test", "pw"));
  EXPECT_EQ(sign_in().get_saved_gopro_email(), "me@gopro.test");

  // Another account sees none of it; a secret without a bar counts as none.
  account_.set("other@exämple.com");
  EXPECT_EQ(sign_in().get_saved_gopro_email(), "");
  // Written straight to the store, since save_gopro_creds would have put the bar in.
  ASSERT_TRUE(store_->set(kGoProCredentialService, "gopro_creds_other@exämple.com", "no bar here"));
  EXPECT_FALSE(sign_in()._get_gopro_creds().has_value());
}

}  // namespace
}  // namespace brindlo::testing
