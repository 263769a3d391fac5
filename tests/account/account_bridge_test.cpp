// The account operations as the page reaches them: through the bridge's
// table into the one Api, with the defaults the page may leave out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/api.h"
#include "shell/bridge.h"
#include "tests/account/account_fixture.h"
#include "tests/support/bridge_harness.h"

namespace brindlo::testing {
namespace {

// Joins an Api and a Bridge to fake desktop services and the account service that AccountTest
// starts. toolkit, desktop and os must stay declared before api, which is built from them: members
// are built in this order and destroyed in reverse.
class AccountBridgeTest : public AccountTest {
 protected:
  AccountBridgeTest() {
    service().add_account(kEmail, kPassword);
    api.attach_main_window(window);
  }

  Reply call(const std::string& method, const std::vector<Json>& params = {}) {
    Reply reply;
    // The callback writes to a local by reference, so this relies on run_inline finishing the
    // operation before run returns.
    bridge.run(message(method, params), [&reply](bool ok, std::string payload) { reply = {ok, std::move(payload)}; });
    return reply;
  }

  static constexpr const char* kEmail = "bridge@example.test";
  static constexpr const char* kPassword = "bridge pass";

  FakeToolkit toolkit;
  FakeDesktop desktop;
  FakeOs os;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  // The lambda runs at once, to point the test configuration at this test's server before the Api
  // is built.
  Api api{[this] {
            Config config = test_config();
            config.worker_url = worker_url();
            return config;
          }(),
          Paths{"/nonexistent/base", data}, Services{toolkit, desktop, os.credentials, protector, os.launcher}};
  Bridge bridge{api, all_operations(), run_inline};
};

TEST_F(AccountBridgeTest, LoginRemembersUnlessTheCallSaysNot) {
  ASSERT_TRUE(call("login", {kEmail, kPassword}).ok);
  EXPECT_EQ(api.current_email(), kEmail);
  EXPECT_TRUE(std::filesystem::exists(session_file())) << "remember_me defaults to true";

  ASSERT_TRUE(call("logout").ok);
  EXPECT_EQ(api.current_email(), "");
  ASSERT_TRUE(call("login", {kEmail, kPassword, false}).ok);
  EXPECT_EQ(api.current_email(), kEmail);
  // The first login left a session file, so this also shows that it was removed since.
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(AccountBridgeTest, TheAccountNamesTheSettingsFileAndTheStoredGoProLogin) {
  EXPECT_EQ(call("save_gopro_creds", {"me@gopro.test", "pw"}).payload, "false") << "no account yet";
  ASSERT_TRUE(call("login", {kEmail, kPassword}).ok);
  ASSERT_TRUE(call("save_app_settings", {Json{{"baseName", "Mine"}}}).ok);
  EXPECT_TRUE(std::filesystem::exists(data / "brindlo_settings_c0223ad4d5fdc46134a20dc09b006757.json"));
  EXPECT_EQ(call("save_gopro_creds", {"me@gopro.test", "p|w"}).payload, "true");
  EXPECT_EQ(os.credentials.get("Brindlo-GoPro", std::string("gopro_creds_") + kEmail), "me@gopro.test|p|w");
  EXPECT_EQ(call("get_saved_gopro_email").payload, "\"me@gopro.test\"");

  ASSERT_TRUE(call("logout").ok);
  EXPECT_EQ(call("get_saved_gopro_email").payload, "\"\"");
  // The default makes a missing baseName pass like an empty one.
  EXPECT_EQ(Json::parse(call("load_app_settings").payload).value("baseName", ""), "");
}

}  // namespace
}  // namespace brindlo::testing
