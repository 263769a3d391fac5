// The sealing key under a keyring that hides its items while locked and whose
// unlock prompt is dismissed: a Secret Service of our own on the test's
// private bus (tests/platform/fake_secret_service.py).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/secret_store.h"
#include "tests/support/child_process.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;

// The same purpose goes into every protect and unprotect call, so a failure to open the value
// cannot come from a differing purpose.
constexpr const char* kPurpose = "gopro_session ana@example.com";

// Runs the fake service as a child process and talks to it over the session bus, both for the
// store under test and for its own switches and counters.
class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    const char* folder = std::getenv("BRINDLO_TEST_DATA");
    ASSERT_NE(folder, nullptr);
    fake_ = start_child({"/usr/bin/python3", std::string(folder) + "/fake_secret_service.py"});
    ASSERT_GT(fake_, 0);
    // A started process does not yet own its name on the bus, so this asks every 20 ms for up to
    // 10 s.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!owned() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(owned()) << "the fake Secret Service did not start";
  }

  // Also runs when SetUp stopped at a failed ASSERT, hence the checks for a child and a connection
  // that never came about. The connection goes last because Quit is sent over it.
  void TearDown() override {
    if (fake_ > 0) {
      call("Quit");
      finish_child(fake_, 5s);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // Asks the bus itself and not the service, so it gets an answer before the service is there. A
  // failed call counts as not owned.
  bool owned() {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has != FALSE;
  }

  // A call to the fake's own test interface; its answer, if any.
  GVariant* call(const char* method, GVariant* args = nullptr, const GVariantType* answer = nullptr) {
    // Takes over a floating args value. The result is null on any error; otherwise the caller
    // holds a reference to release.
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       "test.brindlo.FakeSecrets", method, args, answer, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }
  void set_locked(bool locked) {
    if (GVariant* reply = call("SetLocked", g_variant_new("(b)", locked ? TRUE : FALSE))) g_variant_unref(reply);
  }
  unsigned created_items() {
    GVariant* reply = call("CreatedItems", nullptr, G_VARIANT_TYPE("(u)"));
    // Differs from the expected count of 1, so a failed call cannot pass for a right answer.
    if (reply == nullptr) return 9999;
    guint32 count = 0;
    g_variant_get(reply, "(u)", &count);
    g_variant_unref(reply);
    return count;
  }

  GDBusConnection* bus_ = nullptr;
  pid_t fake_ = -1;
};

TEST_F(LockedKeyring, ANoItemAnswerWhileLockedNeverReplacesTheKey) {
  auto store = platform::make_libsecret_store(3s);
  const auto sealed = platform::make_sealing_protector(*store)->protect("gp_access_token=t", kPurpose);
  ASSERT_TRUE(sealed.has_value());
  // Sealing the first value made the key and stored it as one item, the count that every later
  // step must leave alone.
  ASSERT_EQ(created_items(), 1u) << "the key";

  // Locked, and the user dismisses the prompt: the store says "no item".
  set_locked(true);
  // The lookup has to report that the keyring was not reached. Taken as a plain "no such entry",
  // it would invite a new key, and values sealed with the old one could no longer be opened.
  EXPECT_FALSE(store->lookup(platform::kSealingKeyService, platform::kSealingKeyEntry).reached);
  // A new protector, as after a restart, has to get the key from the store and cannot lean on one
  // that the first had loaded.
  auto restarted = platform::make_sealing_protector(*store);
  EXPECT_FALSE(restarted->protect("gp_access_token=new", kPurpose).has_value()) << "cannot seal now";
  EXPECT_FALSE(restarted->unprotect(*sealed, kPurpose).has_value());
  // Adding directly must fail as well, so the entry is guarded in the store and not only by the
  // protector.
  EXPECT_FALSE(store->add(platform::kSealingKeyService, platform::kSealingKeyEntry, "another key"));
  EXPECT_EQ(created_items(), 1u) << "no second key was made";

  // Unlocked again: the one key opens what it sealed.
  set_locked(false);
  // Again a fresh one, so opening the old value proves that the key in the keyring is still the
  // first.
  auto later = platform::make_sealing_protector(*store);
  EXPECT_EQ(later->unprotect(*sealed, kPurpose), "gp_access_token=t");
  EXPECT_TRUE(later->protect("x", kPurpose).has_value());
  EXPECT_FALSE(store->add(platform::kSealingKeyService, platform::kSealingKeyEntry, "another key"))
      << "an entry that exists is never added again";
  EXPECT_EQ(created_items(), 1u);
}

}  // namespace
}  // namespace brindlo::testing
