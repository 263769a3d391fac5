#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/linux/secret_store.h"
#include "platform/wait.h"

namespace brindlo::platform {
namespace {

// The generic schema secret-tool writes. Matching does not look at the schema
// name, so entries made by other tools under the same attributes are found.
const SecretSchema* schema() {
  static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &generic;
}

// Runs one blocking libsecret call on a thread of its own and waits at most
// `limit` for it. On time-out the call is cancelled and left to finish by
// itself; its result is dropped.
template <class T>
std::optional<T> bounded(std::chrono::milliseconds limit, std::function<std::optional<T>(GCancellable*)> call) {
  GCancellable* cancellable = g_cancellable_new();
  auto value = wait_for<T>(
      [&](std::function<void(std::optional<T>)> done) {
        std::thread([cancellable = G_CANCELLABLE(g_object_ref(cancellable)), call = std::move(call),
                     done = std::move(done)] {
          done(call(cancellable));
          g_object_unref(cancellable);
        }).detach();
      },
      limit);
  g_cancellable_cancel(cancellable);  // a call that has answered no longer looks at it
  g_object_unref(cancellable);
  return value;
}

GHashTable* attributes_of(const std::string& service, const std::string& entry) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attributes, const_cast<char*>("service"), g_strdup(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), g_strdup(entry.c_str()));
  return attributes;
}

// One D-Bus property of the Secret Service, asked afresh (libsecret's own
// copies may be stale on a thread without a main loop).
GVariant* property(GDBusConnection* bus, const char* path, const char* interface, const char* name,
                   GCancellable* cancel) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, cancel, &error);
  g_clear_error(&error);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Whether the service vouches that the entry is absent: no item, found or
// locked, and no locked collection that could hold one unseen.
bool confirmed_absent(SecretService* secrets, const std::string& service, const std::string& entry,
                      GCancellable* cancel) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(secrets));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "username", entry.c_str());
  GError* error = nullptr;
  GVariant* found = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel, &error);
  g_clear_error(&error);
  if (found == nullptr) return false;
  GVariant* unlocked = g_variant_get_child_value(found, 0);
  GVariant* locked = g_variant_get_child_value(found, 1);
  const bool none = g_variant_n_children(unlocked) == 0 && g_variant_n_children(locked) == 0;
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(found);
  if (!none) return false;

  GVariant* collections =
      property(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Collections", cancel);
  if (collections == nullptr) return false;
  bool all_open = true;
  GVariantIter iter;
  const gchar* path = nullptr;
  g_variant_iter_init(&iter, collections);
  while (all_open && g_variant_iter_next(&iter, "&o", &path)) {
    GVariant* is_locked = property(bus, path, "org.freedesktop.Secret.Collection", "Locked", cancel);
    all_open = is_locked != nullptr && g_variant_is_of_type(is_locked, G_VARIANT_TYPE_BOOLEAN) &&
               g_variant_get_boolean(is_locked) == FALSE;
    if (is_locked != nullptr) g_variant_unref(is_locked);
  }
  g_variant_unref(collections);
  return all_open;
}

class LibsecretStore final : public SecretServiceStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds limit) : limit_(limit) {}

  bool set(const std::string& service, const std::string& entry, const std::string& secret) override {
    const std::string label = service + ": " + entry;
    const auto stored = bounded<bool>(limit_, [service, entry, secret, label](GCancellable* cancel) {
      GError* error = nullptr;
      // Same attributes: the item is replaced, not added beside the old one.
      const gboolean ok =
          secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancel, &error,
                                     "service", service.c_str(), "username", entry.c_str(), nullptr);
      g_clear_error(&error);
      return std::optional<bool>(ok != FALSE);
    });
    return stored.value_or(false);
  }

  Lookup lookup(const std::string& service, const std::string& entry) override {
    const auto found = bounded<Lookup>(limit_, [service, entry](GCancellable* cancel) -> std::optional<Lookup> {
      GError* error = nullptr;
      gchar* secret = secret_password_lookup_sync(schema(), cancel, &error, "service", service.c_str(), "username",
                                                  entry.c_str(), nullptr);
      Lookup result;
      // No item is no error; anything else means the store did not answer.
      result.reached = error == nullptr;
      g_clear_error(&error);
      if (secret != nullptr) {
        result.secret = secret;
        secret_password_free(secret);
      } else if (result.reached) {
        // A locked keyring whose unlock prompt was dismissed answers "no
        // item" too: only a service with nothing locked is taken at its word.
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &error);
        g_clear_error(&error);
        result.reached = secrets != nullptr && confirmed_absent(secrets, service, entry, cancel);
        if (secrets != nullptr) g_object_unref(secrets);
      }
      return result;
    });
    return found.value_or(Lookup{});
  }

  bool add(const std::string& service, const std::string& entry, const std::string& secret) override {
    const std::string label = service + ": " + entry;
    const auto added = bounded<bool>(limit_, [service, entry, secret, label](GCancellable* cancel) {
      GError* error = nullptr;
      SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &error);
      g_clear_error(&error);
      if (secrets == nullptr) return std::optional<bool>(false);
      bool ok = false;
      if (confirmed_absent(secrets, service, entry, cancel)) {
        SecretCollection* collection = secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, cancel, &error);
        g_clear_error(&error);
        if (collection != nullptr) {
          GHashTable* attributes = attributes_of(service, entry);
          SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
          // Without SECRET_ITEM_CREATE_REPLACE: an item that appeared meanwhile stays.
          SecretItem* item = secret_item_create_sync(collection, schema(), attributes, label.c_str(), value,
                                                     SECRET_ITEM_CREATE_NONE, cancel, &error);
          g_clear_error(&error);
          ok = item != nullptr;
          if (item != nullptr) g_object_unref(item);
          secret_value_unref(value);
          g_hash_table_unref(attributes);
          g_object_unref(collection);
        }
      }
      g_object_unref(secrets);
      return std::optional<bool>(ok);
    });
    return added.value_or(false);
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<SecretServiceStore> make_libsecret_store(std::chrono::milliseconds limit) {
  return std::make_unique<LibsecretStore>(limit);
}

}  // namespace brindlo::platform
