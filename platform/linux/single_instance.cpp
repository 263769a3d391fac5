#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/gtk_toolkit.h"

namespace brindlo::platform {
namespace {

// A later launch arrives here as the session bus's Activate call, on the UI
// thread: the main window comes to the front.
void on_activate(GApplication*, gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (g_strcmp0(gtk_window_get_role(window), kMainWindowRole) == 0) gtk_window_present(window);
  }
  g_list_free(windows);
}

}  // namespace

bool claim_single_instance(const std::string& app_id) {
  if (!g_application_id_is_valid(app_id.c_str())) return true;
  // Lives as long as the process: the name on the bus is the claim.
  GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    // No session bus: nothing to coordinate with, so this one runs.
    g_clear_error(&error);
    return true;
  }
  if (!g_application_get_is_remote(app)) {
    // Notifications go out through it.
    g_application_set_default(app);
    return true;
  }
  g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(app);
  return false;
}

}  // namespace brindlo::platform
