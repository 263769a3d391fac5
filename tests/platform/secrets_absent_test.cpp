// No Secret Service on the bus (tests/with-keyring.sh --absent): every call
// fails in bounded time and nothing is sealed.
#include <gtest/gtest.h>

#include "platform/linux/secret_store.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;

TEST(SecretServiceAbsent, CallsFailAndNothingIsSealed) {
  auto store = platform::make_libsecret_store(2s);
  EXPECT_FALSE(store->set("Brindlo-GoPro", "gopro_creds_a@b.c", "me|pw"));
  EXPECT_FALSE(store->get("Brindlo-GoPro", "gopro_creds_a@b.c").has_value());
  EXPECT_FALSE(store->lookup("Brindlo-GoPro", "gopro_creds_a@b.c").reached);

  auto protector = platform::make_sealing_protector(*store);
  EXPECT_FALSE(protector->protect("gp_access_token=t; gp_user_id=u").has_value());
  // A plain value from an earlier version is still read; a sealed one is not.
  EXPECT_EQ(protector->unprotect("gp_access_token=t; gp_user_id=u"), "gp_access_token=t; gp_user_id=u");
  EXPECT_FALSE(protector->unprotect("brindlo-sealed:1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").has_value());
}

}  // namespace
}  // namespace brindlo::testing
