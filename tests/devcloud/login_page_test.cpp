// The web host's login page: right credentials get the sign-in cookies, which
// the media API takes; wrong ones get none.
#include <httplib.h>

#include "tests/devcloud/fixture.h"
#include "tools/devcloud/login_page.h"

namespace devcloud::test {
namespace {

// Walks every header because Set-Cookie repeats and a lookup by name would give a single value.
// The result is dereferenced unchecked, so callers first assert that a response came.
std::vector<std::string> set_cookies(const httplib::Result& result) {
  std::vector<std::string> cookies;
  for (const auto& [name, value] : result->headers) {
    if (name == "Set-Cookie") cookies.push_back(value);
  }
  return cookies;
}

TEST_F(CloudTest, LoginSetsTheSignInCookiesOnlyForTheRightCredentials) {
  httplib::Client client("127.0.0.1", server().port());
  const auto page = client.Get("/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(R"(<input name="email" type="email">)"), std::string::npos);

  const auto wrong = client.Post("/login", httplib::Params{{"email", kLoginEmail}, {"password", "nope"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_TRUE(set_cookies(wrong).empty());

  const auto right = client.Post("/login", httplib::Params{{"email", kLoginEmail}, {"password", kLoginPassword}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
  const auto cookies = set_cookies(right);
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], std::string(kLoginExtraCookie) + "=eu-west; Path=/");
  // The token's value is not fixed, so only the prefix and the attributes are compared. The access
  // token must carry HttpOnly and the user id must not.
  EXPECT_TRUE(cookies[1].rfind("gp_access_token=", 0) == 0 && cookies[1].ends_with("; Path=/; HttpOnly")) << cookies[1];
  EXPECT_TRUE(cookies[2].rfind("gp_user_id=", 0) == 0 && cookies[2].find("HttpOnly") == std::string::npos);

  // The three as a browser would send them back.
  std::string header;
  // Keeps the text before the first semicolon, so "gp_user_id=x; Path=/" becomes "gp_user_id=x",
  // and joins the pairs with "; " as a Cookie header needs.
  for (const auto& cookie : cookies) header += (header.empty() ? "" : "; ") + cookie.substr(0, cookie.find(';'));
  FetchOptions with_cookie;
  with_cookie.cookie = header;
  EXPECT_EQ(fetch(server().base_url() + "/media/user", with_cookie).status, 200);
  EXPECT_NE(header, server().valid_cookie()) << "a token of its own";
  // The refused attempt counts as well as the accepted one, while the GET of the page does not.
  EXPECT_EQ(server().request_count(Endpoint::login_submit), 2u);
}

TEST(LoginVariant, EveryVariantHasAName) {
  for (const char* name : {"standard", "delayed", "prefilled", "other-names", "text-button", "watched", "no-submit"}) {
    EXPECT_TRUE(login_variant_from_name(name).has_value()) << name;
  }
  // Names match by case, so a capital letter makes a known variant unknown.
  EXPECT_FALSE(login_variant_from_name("Standard").has_value());
}

}  // namespace
}  // namespace devcloud::test
