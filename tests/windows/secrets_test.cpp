/*
 * Checks secret storage against the real Windows services: entries in Credential Manager, and
 * values sealed by DPAPI that the caller stores itself. The store is keyed by service and name
 * together, while protectors for separate purposes come from one root and can't open each other's
 * values. An absent or unopenable secret comes back as nullopt, which keeps it distinct from an
 * empty one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/windows/windows_platform.h"

namespace brindlo::platform {
namespace {

// Each run its own entries, so runs side by side never meet.
std::string unique(const std::string& name) {
  // The clock's tick count makes the name differ from run to run, so entries left by an earlier
  // run aren't found either.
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
  // The service must match whole; a longer name that starts with it finds nothing.
  EXPECT_EQ(store->get(service + "x", entry), std::nullopt);
  // Credential Manager takes at most 2560 bytes per entry. An oversized secret is reported as
  // false, not cut to fit.
  EXPECT_FALSE(store->set(service, entry, std::string(4096, 'x'))) << "beyond what one entry holds";
}

TEST(WindowsSecrets, DpapiSealsPerPurposeAndReadsPlainValues) {
  auto root = make_dpapi_protector();
  // for_purpose returns a reference to an object the root keeps, the same one for each repeated
  // purpose, so these pointers must not outlive root.
  SecretProtector* token = &root->for_purpose(kAccountTokenPurpose);
  SecretProtector* cookie = &root->for_purpose(kGoProCookiePurpose);
  EXPECT_EQ(&root->for_purpose(kGoProCookiePurpose), cookie);
  const std::string secret = "gp_access_token=abc; gp_user_id=\xe5\x86\x99";
  const auto sealed = cookie->protect(secret);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(cookie->is_protected(*sealed));
  EXPECT_EQ(sealed->find("gp_access_token"), std::string::npos);
  EXPECT_NE(cookie->protect(secret), sealed) << "each seal is fresh";
  EXPECT_EQ(cookie->unprotect(*sealed), secret);
  EXPECT_EQ(make_dpapi_protector()->for_purpose(kGoProCookiePurpose).unprotect(*sealed), secret)
      << "a later process opens it";
  EXPECT_EQ(token->unprotect(*sealed), std::nullopt) << "sealed for another purpose";
  EXPECT_EQ(root->unprotect(*sealed), std::nullopt) << "sealed for a purpose";

  // What an earlier version wrote in the clear comes back as it is.
  EXPECT_FALSE(token->is_protected("plain-token"));
  EXPECT_EQ(token->unprotect("plain-token"), "plain-token");
  EXPECT_EQ(token->unprotect(""), "");
  // Ours in form but not openable: nothing, never the text itself.
  const std::string prefix = sealed->substr(0, sealed->rfind(':') + 1);
  // In order: no payload, base64 that decodes to three zero bytes, text that isn't base64, and a
  // real seal cut to 20 characters.
  for (const std::string& broken :
       {prefix, prefix + "AAAA", prefix + "not base64!", prefix + sealed->substr(prefix.size(), 20)}) {
    EXPECT_EQ(cookie->unprotect(broken), std::nullopt) << broken;
  }
  // An empty secret still gets a seal of its own, and opening it gives an empty string, not
  // nullopt.
  EXPECT_EQ(cookie->unprotect(cookie->protect("").value()), "");
}

}  // namespace
}  // namespace brindlo::platform
