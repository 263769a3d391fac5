/*
 * Pastes text through a fake clipboard and checks what the session makes of it against the
 * simulated cloud. Most tests go through paste(), which sets the clipboard, runs the session's
 * read to its end and returns the page callbacks it caused. The assertions then combine those
 * callbacks with the cookie the session holds and the number of validation requests the cloud
 * counted, so a rejection made locally can be told from one made by the server. One test calls the
 * session on a second thread instead, to look at it while a check is still under way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gopro/cloud_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

constexpr const char* kInvalid =
    R"(showAuthError("Invalid Cookie: The clipboard does not contain a valid GoPro cookie.", isTourActive, )"
    R"({"key":"service.badCookie","params":{}}))";
constexpr const char* kExpired =
    R"(showAuthError("Authentication Failed: The cookie is invalid or has expired.", isTourActive, )"
    R"({"key":"service.expiredCookie","params":{}}))";
constexpr const char* kSuccess = "onAuthSuccess()";

// Polls until done or the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit unaffected by changes to the system time. The condition is
  // tested before the deadline, so one that already holds returns true without a sleep.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class GoProClipboardTest : public CloudTest {
 protected:
  // Pastes text as the clipboard's content; the callbacks that followed.
  std::vector<std::string> paste(std::optional<std::string> text) {
    // Scripts from earlier pastes stay in the list, so the old count marks where this paste
    // begins: with 2 recorded before the call, the result starts at index 2.
    const std::size_t before = app().scripts().size();
    app().toolkit.clipboard = std::move(text);
    app().session.get_clipboard_cookie();
    const auto scripts = app().scripts();
    return {scripts.begin() + static_cast<std::ptrdiff_t>(before), scripts.end()};
  }
  std::uint64_t validations() { return cloud().request_count(Endpoint::media_user); }

  std::string expired_cookie() {
    // The cookie is well formed and only its token has lapsed, so the refusal has to come from the
    // cloud's answer and costs one validation request.
    const std::string cookie = cloud().issue_cookie();
    cloud().expire_token(token_of(cookie));
    return cookie;
  }
};

TEST_F(GoProClipboardTest, AValidCookieSignsIn) {
  EXPECT_EQ(paste(cloud().valid_cookie()), std::vector<std::string>{kSuccess});
  EXPECT_TRUE(app().session.has_sign_in());
  EXPECT_EQ(validations(), 1U);
  const auto record = cloud().last_request(Endpoint::media_user);
  ASSERT_TRUE(record.has_value());
  // A plain comparison inside EXPECT_TRUE keeps both cookies out of the failure message, where
  // EXPECT_EQ would print them.
  EXPECT_TRUE(record->header("Cookie") == cloud().valid_cookie());
}

TEST_F(GoProClipboardTest, TextThatIsNoCookieIsRejectedUnsentAndKeepsTheSignIn) {
  const std::string cookie = cloud().valid_cookie();
  struct Case {
    const char* what;
    std::string text;
  };
  // The explicit length 7 covers the NUL and the six characters after it. Without it std::string
  // would stop at the NUL, and the case would paste the plain valid cookie.
  const std::vector<Case> cases = {
      {"no token", "foo=bar"},
      {"empty", ""},
      {"line break inside", cookie.substr(0, 20) + "\r\n" + cookie.substr(20)},
      {"carriage return inside", cookie + "\rX-Other: 1"},
      // A C string would stop at the NUL and send a valid cookie.
      {"NUL inside", cookie + std::string("\0; junk", 7)},
  };
  ASSERT_EQ(paste(cookie), std::vector<std::string>{kSuccess});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the request made by the sign-in above, so the zero expected below belongs to this
    // case alone.
    cloud().reset_counters();
    EXPECT_EQ(paste(c.text), std::vector<std::string>{kInvalid});
    EXPECT_TRUE(app().session.has_sign_in());
    EXPECT_EQ(validations(), 0U);
  }
}

TEST_F(GoProClipboardTest, AWrongPasteWhileConnectedKeepsTheSignIn) {
  EXPECT_EQ(paste(expired_cookie()), std::vector<std::string>{kExpired});
  EXPECT_FALSE(app().session.has_sign_in());

  const std::string held = cloud().valid_cookie();
  ASSERT_EQ(paste(held), std::vector<std::string>{kSuccess});
  EXPECT_EQ(paste(expired_cookie()), std::vector<std::string>{kExpired});
  EXPECT_EQ(app().session.cookie_string(), held);
  // One request for each of the three pastes, the refused ones included.
  EXPECT_EQ(validations(), 3U);
}

TEST_F(GoProClipboardTest, APasteGoProCannotCheckIsNotTakenAndKeepsTheSignIn) {
  const std::string held = cloud().valid_cookie();
  ASSERT_EQ(paste(held), std::vector<std::string>{kSuccess});
  // A second, distinct cookie, so cookie_string() shows whether the session kept the old one or
  // took this one.
  const std::string pasted = cloud().issue_cookie();
  const std::string unchecked =
      R"(showAuthError("GoPro cannot be reached right now, so the pasted cookie could not be checked. Please try )"
      R"(again later.", isTourActive, {"key":"service.cookieUnchecked","params":{}}))";
  for (const int status : {503, 429, 500}) {
    SCOPED_TRACE(status);
    cloud().add_fault(Fault::status_on(Endpoint::media_user, status).times(1));
    EXPECT_EQ(paste(pasted), std::vector<std::string>{unchecked});
    EXPECT_EQ(app().session.cookie_string(), held);
  }
}

TEST_F(GoProClipboardTest, WhileAPasteIsCheckedTheHeldSignInIsStillTheOneInUse) {
  const std::string held = cloud().valid_cookie();
  ASSERT_EQ(paste(held), std::vector<std::string>{kSuccess});
  // The pause of 1.5 s is shorter than the 2 s metadata timeout in short_tuning(), so the check is
  // slow but still succeeds.
  cloud().add_fault(Fault::stall(Endpoint::media_user, 0, 1500ms).times(1));
  const std::string pasted = cloud().issue_cookie();
  app().toolkit.clipboard = pasted;
  std::thread check([&] { app().session.get_clipboard_cookie(); });
  // A run would take its snapshot now.
  const bool asked = wait_until([&] { return validations() == 2U; }, 5s);
  const std::string during = app().session.cookie_string();
  check.join();
  // Asserted only after the join: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  ASSERT_TRUE(asked);
  EXPECT_EQ(during, held);
  EXPECT_EQ(app().session.cookie_string(), pasted);
}

TEST_F(GoProClipboardTest, AnUnreadableClipboardIsASystemError) {
  const auto scripts = paste(std::nullopt);
  ASSERT_EQ(scripts.size(), 1U);
  const std::string prefix = R"(showAuthError("A system error occurred: )";
  const std::string middle = R"(", isTourActive, {"key":"service.systemError","params":{"error":")";
  EXPECT_EQ(scripts[0].rfind(prefix, 0), 0U) << scripts[0];
  ASSERT_NE(scripts[0].find(middle), std::string::npos) << scripts[0];
  // The reason is there, and is the message's value too.
  const std::string reason = scripts[0].substr(prefix.size(), scripts[0].find(middle) - prefix.size());
  EXPECT_FALSE(reason.empty()) << scripts[0];
  // The text after the middle part must be the same reason again plus the closing characters,
  // which ties the params value to the visible message.
  EXPECT_EQ(scripts[0].substr(scripts[0].find(middle) + middle.size()), reason + "\"}})") << scripts[0];
  EXPECT_FALSE(app().session.has_sign_in());
  EXPECT_EQ(validations(), 0U);
}

}  // namespace
}  // namespace brindlo::testing
