// The credential store and secrets at rest against a real Secret Service: a
// throwaway gnome-keyring on a private bus (tests/with-keyring.sh).
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/secret_store.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPurpose = "gopro_session ana@example.com";

// What secret-tool prints for a lookup, run as a program of its own.
std::string secret_tool(const std::string& arguments) {
  std::string output;
  if (FILE* pipe = ::popen(("secret-tool " + arguments + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// Locks the default collection, as a screen lock or the user would.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error != nullptr ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_TRUE(secret_collection_get_locked(collection));
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(CredentialStore, SetReplacesAndTheEntryIsSecretToolsToo) {
  auto store = platform::make_libsecret_store();
  EXPECT_FALSE(store->get("Brindlo-GoPro", "gopro_creds_a@b.c").has_value());
  ASSERT_TRUE(store->set("Brindlo-GoPro", "gopro_creds_a@b.c", "me@gopro.test|first"));
  ASSERT_TRUE(store->set("Brindlo-GoPro", "gopro_creds_a@b.c", "me@gopro.test|se|cond word"));
  ASSERT_TRUE(store->set("Brindlo-GoPro", "gopro_creds_other@b.c", "other|x"));
  EXPECT_EQ(store->get("Brindlo-GoPro", "gopro_creds_a@b.c"), "me@gopro.test|se|cond word");
  EXPECT_EQ(store->get("Brindlo-GoPro", "gopro_creds_other@b.c"), "other|x");
  EXPECT_FALSE(store->get("Other-Service", "gopro_creds_a@b.c").has_value());

  // One item, not two: the desktop's password manager shows what we hold.
  const std::string found = secret_tool("search --all service Brindlo-GoPro username gopro_creds_a@b.c");
  EXPECT_EQ(found.find("secret = me@gopro.test|se|cond word"), found.rfind("secret = "));
  EXPECT_EQ(secret_tool("lookup service Brindlo-GoPro username gopro_creds_a@b.c"), "me@gopro.test|se|cond word");

  // And what another tool stored is found.
  ASSERT_EQ(std::system("printf 'from|tool' | secret-tool store --label=t service Brindlo-GoPro username x@y"), 0);
  EXPECT_EQ(store->get("Brindlo-GoPro", "x@y"), "from|tool");
}

TEST(SecretProtector, SealsWithOneKeyThatLivesInTheStore) {
  auto store = platform::make_libsecret_store();
  auto protector = platform::make_sealing_protector(*store);
  const std::string cookie = "gp_access_token=abc123; gp_user_id=u-1; other=é";
  const auto sealed = protector->protect(cookie, kPurpose);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(protector->is_protected(*sealed));
  EXPECT_EQ(sealed->find("abc123"), std::string::npos);
  EXPECT_NE(protector->protect(cookie, kPurpose), sealed) << "each seal has its own nonce";
  EXPECT_EQ(protector->unprotect(*sealed, kPurpose), cookie);
  EXPECT_EQ(protector->unprotect(protector->protect("", kPurpose).value_or("x"), kPurpose), "");

  // The key is one entry of our own; a second protector (a restart) opens
  // what the first sealed.
  const auto key = store->get(platform::kSealingKeyService, platform::kSealingKeyEntry);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(sealed->find(*key), std::string::npos);
  auto again = platform::make_sealing_protector(*store);
  EXPECT_EQ(again->unprotect(*sealed, kPurpose), cookie);
  EXPECT_EQ(store->get(platform::kSealingKeyService, platform::kSealingKeyEntry), key);
}

TEST(SecretProtector, PlainValuesReadAndUnopenableOnesGiveNothing) {
  auto store = platform::make_libsecret_store();
  auto protector = platform::make_sealing_protector(*store);
  const auto sealed = protector->protect("gp_access_token=t; gp_user_id=u", kPurpose);
  ASSERT_TRUE(sealed.has_value());

  // What an earlier version wrote in the clear.
  for (const std::string plain : {"gp_access_token=t; gp_user_id=u", "eyJhbGciOi.J9.x", "0123abcdef"}) {
    EXPECT_FALSE(protector->is_protected(plain)) << plain;
    EXPECT_EQ(protector->unprotect(plain, kPurpose), plain);
  }

  std::string flipped = *sealed;
  // A character in the middle: every bit of it counts, unlike the last ones.
  char& middle = flipped[flipped.size() / 2 + 8];
  middle = middle == 'A' ? 'B' : 'A';
  const std::string prefix = sealed->substr(0, sealed->find(':', sealed->find(':') + 1) + 1);
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"altered", flipped},
      {"cut short", sealed->substr(0, sealed->size() - 8)},
      {"only the prefix", prefix},
      {"not base64", prefix + "%%%%not*base64"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(protector->is_protected(c.stored)) << c.what;
    EXPECT_FALSE(protector->unprotect(c.stored, kPurpose).has_value()) << c.what;
  }

  // The key removed in the password manager: what it sealed is lost, and a
  // new key seals from now on.
  ASSERT_EQ(std::system("secret-tool clear service Brindlo username secrets_at_rest_key"), 0);
  auto after = platform::make_sealing_protector(*store);
  EXPECT_FALSE(after->unprotect(*sealed, kPurpose).has_value());
  const auto resealed = after->protect("x", kPurpose);
  ASSERT_TRUE(resealed.has_value());
  EXPECT_EQ(after->unprotect(*resealed, kPurpose), "x");

  // A foreign entry in our place is never overwritten: nothing is sealed.
  ASSERT_TRUE(store->set(platform::kSealingKeyService, platform::kSealingKeyEntry, "not a key"));
  auto foreign = platform::make_sealing_protector(*store);
  EXPECT_FALSE(foreign->protect("x", kPurpose).has_value());
  EXPECT_FALSE(foreign->unprotect(*resealed, kPurpose).has_value());
  EXPECT_EQ(store->get(platform::kSealingKeyService, platform::kSealingKeyEntry), "not a key");
}

// A seal of the earlier form (no purpose bound), made as that version did.
std::string earlier_seal(const std::string& key_text, const std::string& plain) {
  gsize key_size = 0;
  guchar* key = g_base64_decode(key_text.c_str(), &key_size);
  std::vector<unsigned char> sealed(12 + plain.size() + 16, 7);
  gcry_cipher_hd_t cipher = nullptr;
  gcry_cipher_open(&cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0);
  gcry_cipher_setkey(cipher, key, key_size);
  gcry_cipher_setiv(cipher, sealed.data(), 12);
  gcry_cipher_final(cipher);
  gcry_cipher_encrypt(cipher, sealed.data() + 12, plain.size(), plain.data(), plain.size());
  gcry_cipher_gettag(cipher, sealed.data() + 12 + plain.size(), 16);
  gcry_cipher_close(cipher);
  g_free(key);
  gchar* text = g_base64_encode(sealed.data(), sealed.size());
  std::string out = std::string("brindlo-sealed:1:") + text;
  g_free(text);
  return out;
}

TEST(SecretProtector, AValueOpensOnlyForItsPurposeAndEarlierSealsAreReadForResealing) {
  auto store = platform::make_libsecret_store();
  auto protector = platform::make_sealing_protector(*store);
  const auto sealed = protector->protect("gp_access_token=t; gp_user_id=u", kPurpose);
  ASSERT_TRUE(sealed.has_value());
  // Copied to another account's file, or into the token's place: nothing.
  EXPECT_FALSE(protector->unprotect(*sealed, "gopro_session bob@example.com").has_value());
  EXPECT_FALSE(protector->unprotect(*sealed, "account_token").has_value());
  EXPECT_EQ(protector->unprotect(*sealed, kPurpose), "gp_access_token=t; gp_user_id=u");

  const auto key = store->get(platform::kSealingKeyService, platform::kSealingKeyEntry);
  ASSERT_TRUE(key.has_value());
  const std::string earlier = earlier_seal(*key, "tok-1");
  EXPECT_FALSE(protector->is_protected(earlier)) << "sealed again once read";
  EXPECT_EQ(protector->unprotect(earlier, kPurpose), "tok-1");
}

TEST(SecretServiceLocked, CallsFailInBoundedTimeAndNothingIsSealed) {
  auto store = platform::make_libsecret_store(1s);
  ASSERT_TRUE(store->set("Brindlo-GoPro", "gopro_creds_a@b.c", "me|pw"));
  lock_default_collection();
  if (HasFatalFailure()) return;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->set("Brindlo-GoPro", "gopro_creds_a@b.c", "me|new"));
  EXPECT_FALSE(store->get("Brindlo-GoPro", "gopro_creds_a@b.c").has_value());
  auto protector = platform::make_sealing_protector(*store);
  EXPECT_FALSE(protector->protect("gp_access_token=t; gp_user_id=u", kPurpose).has_value());
  // Generous: four calls of at most a second each, not a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace brindlo::testing
