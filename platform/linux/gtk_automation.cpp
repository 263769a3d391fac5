// WebDriver automation (test builds): the session drives the main window.
#include <cstdio>

#include "platform/linux/gtk_parts.h"

namespace brindlo::platform::gtk {

void GtkToolkit::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkToolkit*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->name_.c_str());
  // Parts that sscanf does not find stay 0: "2.5" is reported as 2.5.0, and "2.5.1-test" as 2.5.1.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(self->version_.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Both handlers get this toolkit as a bare pointer, so it must live as long as the session can
  // raise these signals.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  // The driver has gone: so does the program, rather than linger orphaned.
  g_signal_connect(session, "will-close", G_CALLBACK(on_session_closing), self);
}

// Gives the driver the view of the window already open instead of making a new one, and null while
// there is no main window.
WebKitWebView* GtkToolkit::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  const auto main = static_cast<GtkToolkit*>(data)->main_.load();
  return main ? main->view() : nullptr;
}

void GtkToolkit::on_session_closing(WebKitAutomationSession*, gpointer data) {
  // A main window that has already gone leaves nothing to close.
  if (const auto main = static_cast<GtkToolkit*>(data)->main_.load()) main->close();
}

}  // namespace brindlo::platform::gtk
