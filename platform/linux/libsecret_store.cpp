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
      }
      return result;
    });
    return found.value_or(Lookup{});
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<SecretServiceStore> make_libsecret_store(std::chrono::milliseconds limit) {
  return std::make_unique<LibsecretStore>(limit);
}

}  // namespace brindlo::platform
