// No Secret Service: the sign-in itself still works and is held for this run,
// but nothing secret is written.
#include "tests/gopro/sign_in_fixture.h"

namespace brindlo::testing {
namespace {

TEST_F(SignInTest, WithoutASecretServiceTheSignInIsHeldAndNothingIsWritten) {
  store_ = platform::make_libsecret_store(2s);
  protector_ = platform::make_sealing_protector(*store_);
  cloud();
  account_.set("ana@example.com");
  EXPECT_FALSE(sign_in().save_gopro_creds(devcloud::kLoginEmail, devcloud::kLoginPassword));
  EXPECT_EQ(sign_in().get_saved_gopro_email(), "");
  sign_in().login_gopro_native(true);
  const auto window = login_window();
  ASSERT_NE(window, nullptr);
  // The user signs in by hand.
  sign_in_by_hand(*window);
  ASSERT_TRUE(pump_until_success());
  ASSERT_EQ(held().size(), 1u);
  EXPECT_TRUE(accepted(held()[0]));
  EXPECT_EQ(entry_names(data_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace brindlo::testing
