/*
 * Starts GTK, runs its main loop and carries work from other threads onto it. The factory gives a
 * toolkit only once GTK has a display, and the toolkit then holds the web context until it is
 * destroyed. Opening a window returns the handle at once and queues the building of its widgets,
 * so calls made on the handle afterwards queue behind that step.
 */
#include "platform/linux/gtk_toolkit.h"

#include <gtk/gtk.h>

#include <exception>
#include <utility>

#include "platform/linux/gtk_parts.h"
#include "platform/linux/webkit_compat.h"

namespace brindlo::platform {
namespace gtk {

void dispatch(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  // The task is freed by the destroy notify, not by the callback, so it also goes when the source
  // is removed without having run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // Nothing may unwind into the toolkit.
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string take_string(char* text) {
  std::string value = text != nullptr ? text : "";
  g_free(text);
  return value;
}

GtkToolkit::GtkToolkit(WebKitWebContext* context, const GtkToolkitOptions& options)
    : context_(context), automation_(options.automation), name_(options.app_name), version_(options.app_version) {
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

GtkToolkit::~GtkToolkit() { g_object_unref(context_); }

std::shared_ptr<Window> GtkToolkit::open_window(WindowOptions options) {
  auto window = std::make_shared<GtkWindowHandle>(*this, std::move(options));
  if (window->is_main()) main_.store(window);
  // The captured pointer keeps the handle alive until create() has tied it to its widgets.
  dispatch([window] { window->create(); });
  return window;
}

void GtkToolkit::run() { gtk_main(); }

}  // namespace gtk

std::unique_ptr<Toolkit> make_gtk_toolkit(const GtkToolkitOptions& options, std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open a display (is DISPLAY set?)";
    return nullptr;
  }
  WebKitWebContext* context = compat::new_context(options.data_folder.c_str(), options.cache_folder.c_str());
  return std::make_unique<gtk::GtkToolkit>(context, options);
}

}  // namespace brindlo::platform
