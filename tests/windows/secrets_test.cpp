#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/windows/windows_platform.h"

namespace brindlo::platform {
namespace {

// Each run its own entries, so runs side by side never meet.
std::string unique(const std::string& name) {
  return name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(WindowsSecrets, CredentialManagerKeepsOneEntryPerServiceAndName) {
  auto store = make_credential_manager_store();
  const std::string service = unique("Brindlo-GoPro-test");
  const std::string entry = "gopro_creds_n\xc3\xa4me@example.com";
  EXPECT_EQ(store->get(service, entry), std::nullopt);
  ASSERT_TRUE(store->set(service, entry, "me@example.com|p\xc3\xa4ss|word"));
  EXPECT_EQ(store->get(service, entry), "me@example.com|p\xc3\xa4ss|word");
  ASSERT_TRUE(store->set(service, entry, "me@example.com|new"));
  EXPECT_EQ(store->get(service, entry), "me@example.com|new") << "replaced, not added beside";
  EXPECT_EQ(store->get(service, "gopro_creds_other@example.com"), std::nullopt);
  EXPECT_EQ(store->get(service + "x", entry), std::nullopt);
  EXPECT_FALSE(store->set(service, entry, std::string(4096, 'x'))) << "beyond what one entry holds";
}

TEST(WindowsSecrets, DpapiSealsPerPurposeAndReadsPlainValues) {
  auto protector = make_dpapi_protector();
  const std::string purpose = "gopro_session me@example.com";
  const std::string secret = "gp_access_token=abc; gp_user_id=\xe5\x86\x99";
  const auto sealed = protector->protect(secret, purpose);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(protector->is_protected(*sealed));
  EXPECT_EQ(sealed->find("gp_access_token"), std::string::npos);
  EXPECT_NE(protector->protect(secret, purpose), sealed) << "each seal is fresh";
  EXPECT_EQ(protector->unprotect(*sealed, purpose), secret);
  EXPECT_EQ(make_dpapi_protector()->unprotect(*sealed, purpose), secret) << "a later process opens it";
  for (const std::string& other :
       {std::string(kAccountTokenPurpose), std::string("gopro_session bob@example.com"), std::string()}) {
    EXPECT_EQ(protector->unprotect(*sealed, other), std::nullopt) << "sealed for another purpose: " << other;
  }

  // What an earlier version wrote in the clear comes back as it is.
  EXPECT_FALSE(protector->is_protected("plain-token"));
  EXPECT_EQ(protector->unprotect("plain-token", kAccountTokenPurpose), "plain-token");
  EXPECT_EQ(protector->unprotect("", kAccountTokenPurpose), "");
  // Ours in form but not openable: nothing, never the text itself.
  const std::string prefix = sealed->substr(0, sealed->rfind(':') + 1);
  for (const std::string& broken :
       {prefix, prefix + "AAAA", prefix + "not base64!", prefix + sealed->substr(prefix.size(), 20)}) {
    EXPECT_EQ(protector->unprotect(broken, purpose), std::nullopt) << broken;
  }
  EXPECT_EQ(protector->unprotect(protector->protect("", purpose).value(), purpose), "");
}

}  // namespace
}  // namespace brindlo::platform
