#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/gopro/cloud_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;

constexpr const char* kInvalid =
    R"(showAuthError("Invalid Cookie: The clipboard does not contain a valid GoPro cookie.", isTourActive, )"
    R"({"key":"service.badCookie","params":{}}))";
constexpr const char* kExpired =
    R"(showAuthError("Authentication Failed: The cookie is invalid or has expired.", isTourActive, )"
    R"({"key":"service.expiredCookie","params":{}}))";
constexpr const char* kSuccess = "onAuthSuccess()";

class GoProClipboardTest : public CloudTest {
 protected:
  // Pastes text as the clipboard's content; the callbacks that followed.
  std::vector<std::string> paste(std::optional<std::string> text) {
    const std::size_t before = app().scripts().size();
    app().toolkit.clipboard = std::move(text);
    app().session.get_clipboard_cookie();
    const auto scripts = app().scripts();
    return {scripts.begin() + static_cast<std::ptrdiff_t>(before), scripts.end()};
  }
  std::uint64_t validations() { return cloud().request_count(Endpoint::media_user); }

  std::string expired_cookie() {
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
  EXPECT_TRUE(record->header("Cookie") == cloud().valid_cookie());
}

TEST_F(GoProClipboardTest, TextThatIsNoCookieIsRejectedUnsentAndKeepsTheSignIn) {
  const std::string cookie = cloud().valid_cookie();
  struct Case {
    const char* what;
    std::string text;
  };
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
    cloud().reset_counters();
    EXPECT_EQ(paste(c.text), std::vector<std::string>{kInvalid});
    EXPECT_TRUE(app().session.has_sign_in());
    EXPECT_EQ(validations(), 0U);
  }
}

TEST_F(GoProClipboardTest, AnExpiredCookieFailsAndDropsTheSignIn) {
  EXPECT_EQ(paste(expired_cookie()), std::vector<std::string>{kExpired});
  EXPECT_FALSE(app().session.has_sign_in());

  ASSERT_EQ(paste(cloud().valid_cookie()), std::vector<std::string>{kSuccess});
  EXPECT_EQ(paste(expired_cookie()), std::vector<std::string>{kExpired});
  EXPECT_FALSE(app().session.has_sign_in());
  EXPECT_EQ(validations(), 3U);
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
  EXPECT_EQ(scripts[0].substr(scripts[0].find(middle) + middle.size()), reason + "\"}})") << scripts[0];
  EXPECT_FALSE(app().session.has_sign_in());
  EXPECT_EQ(validations(), 0U);
}

}  // namespace
}  // namespace brindlo::testing
