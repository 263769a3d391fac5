/*
 * Runs the GoPro client against a local devcloud server and compares each outcome with what that
 * server recorded, serves or was told to fail. A test takes a cookie string from the server,
 * builds a GoProPlus from it and the app's links, and makes its calls through that client. Expired
 * cookies are issued live and then have their token ended on the server, and a second CloudApp on
 * a closed port plays the host that cannot be connected to.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/gopro/cloud_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/devcloud/library.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;

class GoProClientTest : public CloudTest {};

// Header names are matched without regard to case, so "Cookie" and "cookie" in one request count
// as 2. The name passed in must already be lower case.
std::size_t count_named(const devcloud::RequestRecord& record, const std::string& name) {
  std::size_t count = 0;
  for (const auto& [key, value] : record.headers) {
    std::string lower = key;
    // Going through unsigned char matters: std::tolower is undefined for a negative char.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) ++count;
  }
  return count;
}

TEST_F(GoProClientTest, EveryRequestCarriesTheClientHeadersAndTheCookie) {
  const std::string cookie = cloud().valid_cookie();
  const GoProPlus client(cookie, app().links());
  TempDir dir;
  // These three calls produce the requests looked up below, so each must succeed first.
  ASSERT_TRUE(client.validate());
  ASSERT_EQ(client.search(5, 1, "id").status, 200);
  ASSERT_TRUE(client.download_media_ids(ids_for(1), dir / "one.zip", 1, 0).first);

  for (const Endpoint endpoint : {Endpoint::media_user, Endpoint::media_search, Endpoint::media_zip}) {
    SCOPED_TRACE(std::string(devcloud::endpoint_name(endpoint)));
    const auto record = cloud().last_request(endpoint);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(count_named(*record, "accept"), 1U);
    EXPECT_EQ(count_named(*record, "user-agent"), 1U);
    EXPECT_EQ(count_named(*record, "cookie"), 1U);
    EXPECT_EQ(record->header("Accept"), kAccept);
    EXPECT_EQ(record->header("User-Agent"), "Mozilla/5.0");
    // Compared inside EXPECT_TRUE, so a failure prints no cookie value.
    EXPECT_TRUE(record->header("Cookie") == cookie);
  }
}

TEST_F(GoProClientTest, ValidateIsTrueOnlyForALiveSignInAndNeverThrows) {
  const std::string expired = cloud().issue_cookie();
  cloud().expire_token(token_of(expired));
  CloudApp nowhere(closed_port_url());

  struct Case {
    const char* what;
    std::string cookie;
    CloudApp& target;
    int fault_status;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"valid cookie", cloud().valid_cookie(), app(), 0, true},
      {"expired token", expired, app(), 0, false},
      {"unknown token", "gp_access_token=0123456789abcdef; gp_user_id=someone", app(), 0, false},
      {"no token", "foo=bar", app(), 0, false},
      {"server error", cloud().valid_cookie(), app(), 500, false},
      {"connection refused", cloud().valid_cookie(), nowhere, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cloud is shared by the cases, so a fault from one must not reach the next.
    cloud().clear_faults();
    if (c.fault_status != 0) cloud().add_fault(devcloud::Fault::status_on(Endpoint::media_user, c.fault_status));
    // Starts as the opposite of what is expected, so a throw fails the comparison too.
    bool valid = !c.valid;
    EXPECT_NO_THROW(valid = GoProPlus(c.cookie, c.target.links()).validate());
    EXPECT_EQ(valid, c.valid);
  }
}

TEST_F(GoProClientTest, SearchReturnsTheListingPageAsServed) {
  const GoProPlus client(cloud().valid_cookie(), app().links());
  const net::Response page = client.search(7, 2, "id,filename");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, cloud().library().page_json(7, 2, devcloud::parse_fields("id,filename")));

  // A refusal is an answer, not an error.
  const std::string expired = cloud().issue_cookie();
  cloud().expire_token(token_of(expired));
  const net::Response refused = GoProPlus(expired, app().links()).search(7, 1, "id");
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.body.find("unauthorized"), std::string::npos);

  CloudApp nowhere(closed_port_url());
  // With no connection there is no status to hand back, so this throws where the 401 above did
  // not.
  EXPECT_THROW(GoProPlus(cloud().valid_cookie(), nowhere.links()).search(7, 1, "id"), net::HttpError);
}

}  // namespace
}  // namespace brindlo::testing
