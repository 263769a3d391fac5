#pragma once

// WebKitGTK version differences live here and nowhere else.
#include <webkit2/webkit2.h>

namespace brindlo::platform::compat {

// The cookie store of a view. 4.1 keeps it on the view's website data manager
// (the context's, or an ephemeral one of its own); webkitgtk-6.0 moves it to
// the view's network session.
inline WebKitCookieManager* cookie_manager(WebKitWebView* view) {
  return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
}

inline WebKitWebContext* new_context(const char* data_folder, const char* cache_folder) {
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_folder,
                                                                      "base-cache-directory", cache_folder, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// A context of its own for one ephemeral view: its session starts empty and
// shares nothing with any other view, earlier ephemeral ones included.
inline WebKitWebContext* new_ephemeral_context() { return webkit_web_context_new_ephemeral(); }

// A message handler in a script world of its own. 4.1 passes a
// WebKitJavascriptResult to "script-message-received"; 6.0 a JSCValue.
inline void register_world_handler(WebKitUserContentManager* content, const char* name, const char* world) {
  webkit_user_content_manager_register_script_message_handler_in_world(content, name, world);
}
using MessageArgument = WebKitJavascriptResult*;
inline JSCValue* message_value(MessageArgument message) { return webkit_javascript_result_get_js_value(message); }

}  // namespace brindlo::platform::compat
