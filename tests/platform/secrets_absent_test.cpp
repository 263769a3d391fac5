// No Secret Service on the bus (tests/with-keyring.sh --absent): every call
// fails in bounded time and nothing is sealed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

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
  EXPECT_FALSE(protector->protect("gp_access_token=t; gp_user_id=u", "p").has_value());
  // A plain value from an earlier version is still read; a sealed one is not.
  EXPECT_EQ(protector->unprotect("gp_access_token=t; gp_user_id=u", "p"), "gp_access_token=t; gp_user_id=u");
  EXPECT_FALSE(protector->unprotect("brindlo-sealed:1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "p").has_value());
}

// Owns the Secret Service's name on the bus and never answers a call, as a
// service that hangs would.
class SilentSecretService {
 public:
  SilentSecretService() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
      g_clear_error(&error);
      return;
    }
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    // Every call to us is swallowed before anything could answer it.
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    owned_ = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  }
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;
  ~SilentSecretService() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  bool owned() const { return owned_; }

 private:
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

TEST(SecretServiceHanging, CallsEndAtTheirLimit) {
  SilentSecretService silent;
  ASSERT_TRUE(silent.owned());
  auto store = platform::make_libsecret_store(1s);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->set("Brindlo-GoPro", "gopro_creds_a@b.c", "me|pw"));
  EXPECT_FALSE(store->lookup("Brindlo-GoPro", "gopro_creds_a@b.c").reached);
  auto protector = platform::make_sealing_protector(*store);
  EXPECT_FALSE(protector->protect("gp_access_token=t; gp_user_id=u", "p").has_value());
  // D-Bus itself would wait 25 s for each; three calls end well before one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

}  // namespace
}  // namespace brindlo::testing
