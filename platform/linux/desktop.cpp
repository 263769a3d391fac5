/*
 * Opens paths and URLs through xdg-open and shows notifications by one of two routes. LinuxDesktop
 * queues them for the default GApplication, while HeadlessDesktop keeps the opening and replaces
 * only notify, with a blocking D-Bus call. A notification that cannot be sent is dropped quietly.
 * A program that does not start shows in launch's result, and a later failure only through the
 * `failed` callback.
 */
#include <gio/gio.h>
#include <glib.h>

#include <functional>
#include <memory>

#include "platform/headless.h"
#include "platform/linux/gtk_toolkit.h"

namespace brindlo::platform {
namespace {

class LinuxDesktop : public Desktop {
 public:
  bool open_path(const std::filesystem::path& path) override { return launch(path.string()); }
  bool open_path_watched(const std::filesystem::path& path, std::function<void()> failed) override {
    // False means xdg-open never started, and `failed` is then not called. After true, `failed`
    // may still come, once the child has ended badly.
    return launch(path.string(), std::move(failed));
  }
  void open_url(const std::string& url) override { launch(url); }

  // Through the program's GApplication (GNotification), on the UI thread.
  void notify(const std::string& title, const std::string& body) override {
    struct Note {
      std::string title;
      std::string body;
    };
    // The strings are copied into a Note because the call may run after notify has returned. GLib
    // deletes the Note through the last function, once the callback is done.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const auto* note = static_cast<const Note*>(data);
          if (GApplication* app = g_application_get_default()) {
            GNotification* notification = g_notification_new(note->title.c_str());
            g_notification_set_body(notification, note->body.c_str());
            // The fixed id makes a newer notification take the place of an earlier one instead of
            // piling up.
            g_application_send_notification(app, "run-finished", notification);
            g_object_unref(notification);
          }
          return G_SOURCE_REMOVE;
        },
        new Note{title, body}, [](gpointer data) { delete static_cast<Note*>(data); });
  }

 private:
  // xdg-open with the target as its one argument: no shell, and no wait.
  // Without DO_NOT_REAP_CHILD GLib double-forks, so no zombie is left behind;
  // with `failed`, the GUI loop reaps the child and hears how it ended.
  static bool launch(const std::string& target, std::function<void()> failed = {}) {
    // argv takes writable char pointers, so both strings are local copies; they need to last only
    // until g_spawn_async returns.
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    GError* error = nullptr;
    auto flags = G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL;
    if (failed) flags |= G_SPAWN_DO_NOT_REAP_CHILD;
    GPid child = 0;
    if (!g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(flags), nullptr, nullptr,
                       failed ? &child : nullptr, &error)) {
      g_clear_error(&error);
      return false;
    }
    if (failed) {
      // The watch hangs on the default main context, so `failed` is heard only while that loop
      // runs. The function moves to the heap to outlive this call, and GLib deletes it when the
      // watch goes.
      g_child_watch_add_full(
          G_PRIORITY_DEFAULT, child,
          [](GPid pid, gint status, gpointer data) {
            // A nonzero exit or a death by signal counts as failure: exit status 3 calls `failed`,
            // status 0 does not.
            if (!g_spawn_check_wait_status(status, nullptr)) (*static_cast<std::function<void()>*>(data))();
            g_spawn_close_pid(pid);
          },
          new std::function<void()>(std::move(failed)),
          [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    return true;
  }
};

// Without a window there is no application object on the bus: the
// notification goes to the session's notification service directly.
class HeadlessDesktop final : public LinuxDesktop {
 public:
  void notify(const std::string& title, const std::string& body) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      g_clear_error(&error);
      return;
    }
    // The 0 replaces no earlier notification, the two null pointers stand for an empty action list
    // and empty hints, and -1 leaves the display time to the service.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "Notify",
                                    g_variant_new("(susssasa{sv}i)", "Brindlo", 0U, "app.brindlo.Brindlo",
                                                  title.c_str(), body.c_str(), nullptr, nullptr, -1),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyLimitMs, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    // Does nothing after a success, since error is still null; a refusal or timeout is dropped
    // here.
    g_clear_error(&error);
    g_object_unref(bus);
  }

 private:
  static constexpr int kNotifyLimitMs = 5000;
};

}  // namespace

std::unique_ptr<Desktop> make_linux_desktop() { return std::make_unique<LinuxDesktop>(); }

std::unique_ptr<Desktop> make_headless_desktop() { return std::make_unique<HeadlessDesktop>(); }

}  // namespace brindlo::platform
