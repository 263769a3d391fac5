// A window and its web view: opening, scripts, cookies, loading, closing.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "net/url.h"
#include "platform/linux/gtk_parts.h"

namespace brindlo::platform::gtk {

void GtkWindowHandle::eval(std::string script, EvalDone done) {
  // Runs in the page's own script world; the empty origin switches off the check in run_script.
  queue_script({std::move(script), false, {}, std::move(done)});
}

void GtkWindowHandle::eval_apart(std::string script, std::string only_on_origin, EvalDone done) {
  queue_script({std::move(script), true, std::move(only_on_origin), std::move(done)});
}

// Picks one of three outcomes on the UI thread: a closed window answers nullopt, a loading page
// makes the script wait for the end of the load, and a loaded page runs it at once. The captured
// shared pointer keeps the handle alive until then.
void GtkWindowHandle::queue_script(PendingScript pending) {
  dispatch([self = shared_from_this(), pending = std::move(pending)]() mutable {
    // open_window queues create() before it returns the handle, so for its callers a null view
    // means the window has been destroyed.
    if (self->view_ == nullptr) {
      if (pending.done) pending.done(std::nullopt);
    } else if (!self->loaded_) {
      self->pending_.push_back(std::move(pending));
    } else {
      self->run_script(std::move(pending));
    }
  });
}

void GtkWindowHandle::current_uri(UriDone done) {
  dispatch([self = shared_from_this(), done = std::move(done)]() mutable {
    if (self->view_ == nullptr) return done(std::nullopt);
    const char* uri = webkit_web_view_get_uri(self->view_);
    // An empty string means the view has no address yet; nullopt is kept for a closed window.
    done(std::string(uri != nullptr ? uri : ""));
  });
}

void GtkWindowHandle::cookies(std::string url, CookiesDone done) {
  dispatch([self = shared_from_this(), url = std::move(url), done = std::move(done)]() mutable {
    if (self->view_ == nullptr) return done(std::nullopt);
    // on_cookies takes ownership of the request. Its hold keeps the view alive even if the window
    // closes before the answer comes.
    webkit_cookie_manager_get_cookies(compat::cookie_manager(self->view_), url.c_str(), nullptr, on_cookies,
                                      new CookiesRequest{std::move(done), ViewHold(self->view_)});
  });
}

void GtkWindowHandle::close() {
  dispatch([self = shared_from_this()] {
    // Destroying skips "delete-event", so on_close_request is not asked. on_destroy clears
    // window_, which makes a second close() do nothing.
    if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
  });
}

void GtkWindowHandle::set_title(std::string title) {
  dispatch([self = shared_from_this(), title = std::move(title)] {
    if (self->window_ != nullptr) gtk_window_set_title(GTK_WINDOW(self->window_), title.c_str());
  });
}

void GtkWindowHandle::run_script(PendingScript pending) {
  // Checked when it runs: a script queued for one page may come to run in
  // the next one.
  if (!pending.only_on_origin.empty()) {
    const char* uri = webkit_web_view_get_uri(view_);
    if (net::origin_of(uri != nullptr ? uri : "") != pending.only_on_origin) {
      if (pending.done) pending.done(std::nullopt);
      return;
    }
  }
  // The length -1 means the script ends at its null byte, and a null world name means the page's
  // own world. on_eval_done frees the request.
  webkit_web_view_evaluate_javascript(view_, pending.script.c_str(), -1, pending.apart ? kApartWorld : nullptr, nullptr,
                                      nullptr, on_eval_done, new EvalRequest{std::move(pending.done), ViewHold(view_)});
}

void GtkWindowHandle::on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Owned from here on, so each return frees the request, and its hold then lets go of the view in
  // an idle turn.
  std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // No value means that the script threw or could not be run; the caller learns only that it
  // failed, not the reason.
  if (value == nullptr) {
    g_clear_error(&error);
    if (request->done) request->done(std::nullopt);
    return;
  }
  // undefined has no JSON form, so it is answered as "null"; a script yielding 1 + 1 answers "2".
  std::string json = jsc_value_is_undefined(value) ? "null" : take_string(jsc_value_to_json(value, 0));
  g_object_unref(value);
  // A function, for one, also has no JSON text. A script that succeeded thus never answers with an
  // empty string.
  if (json.empty()) json = "null";
  if (request->done) request->done(std::move(json));
}

void GtkWindowHandle::on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookiesRequest> request(static_cast<CookiesRequest*>(data));
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  // The error decides, not the list: a null list is also how GLib writes an empty one, and that
  // must answer with no cookies instead of a failure.
  if (error != nullptr) {
    g_clear_error(&error);
    return request->done(std::nullopt);
  }
  std::vector<Cookie> cookies;
  for (GList* item = list; item != nullptr; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    // Only name and value are passed on; domain, path and expiry are left behind.
    cookies.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
  }
  g_list_free_full(list, [](gpointer cookie) { soup_cookie_free(static_cast<SoupCookie*>(cookie)); });
  request->done(std::move(cookies));
}

void GtkWindowHandle::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // From here until the load finishes, new scripts wait in pending_. Those already waiting are
  // kept and run in the page that finishes next.
  if (event == WEBKIT_LOAD_STARTED) {
    self->loaded_ = false;
    ++self->generation_;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->loaded_ = true;
    // Called before the waiting scripts run. A script that on_load itself passes to eval() goes
    // through dispatch() and so comes after them.
    if (self->options_.on_load) self->options_.on_load(*self);
    // The list is emptied first, since run_script may call a caller's callback straight away when
    // the origin does not match.
    auto pending = std::exchange(self->pending_, {});
    for (auto& entry : pending) self->run_script(std::move(entry));
  }
}

void GtkWindowHandle::create() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge only ever goes to a page of our own.
  if (options_.on_message && options_.file) {
    // bridge_script has to be a function expression: it is wrapped in parentheses and called with
    // a function that posts one text to the handler.
    const std::string source = "(" + options_.bridge_script +
                               ")(((handler) => (text) => handler.postMessage(text))(window.webkit.messageHandlers." +
                               kHandlerName + "));";
    // Injected before the page's own scripts run, so they find the bridge ready, and only in the
    // top frame, so embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_message), this);
  }
  if (!options_.file) watch_remote(content);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Our own page is one small document: drawn without GPU compositing it
  // shows its first frame sooner (no GL set-up) and animates for far less
  // CPU where GL is done in software. Remote pages keep WebKit's default.
  if (options_.file) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The view keeps its context alive.
  WebKitWebContext* context =
      options_.ephemeral ? compat::new_ephemeral_context() : WEBKIT_WEB_CONTEXT(g_object_ref(toolkit_.context()));
  // The context, content manager, ephemeral and automation properties can only be given at
  // construction, hence g_object_new with all of them at once.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       toolkit_.automation() && options_.main ? TRUE : FALSE, "is-ephemeral",
                                       options_.ephemeral ? TRUE : FALSE, nullptr));
  // The view has taken its own references, so the local ones are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  if (options_.main) gtk_window_set_role(GTK_WINDOW(window_), kMainWindowRole);
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  if (!options_.resizable) {
    // GTK sizes a window that cannot be resized by what its content requests and not by the
    // default size, so the view must ask for the full size.
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.width, options_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The widgets keep their handle alive; the handle forgets them on destroy.
  // Both widgets carry a reference, since their signals pass the raw handle.
  for (GObject* object : {G_OBJECT(window_), G_OBJECT(view_)}) {
    // This makes no reference cycle, because window_ and view_ are plain pointers. A view kept by
    // a pending request keeps the handle as well.
    g_object_set_data_full(object, "brindlo-handle", new std::shared_ptr<GtkWindowHandle>(shared_from_this()),
                           [](gpointer data) { delete static_cast<std::shared_ptr<GtkWindowHandle>*>(data); });
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     const auto& ask = static_cast<GtkWindowHandle*>(data)->options_.on_close_request;
                     return ask && !ask() ? TRUE : FALSE;  // TRUE keeps the window
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  if (options_.on_response) g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource), this);
  // window.close() and WebDriver's Close Window end up here.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<GtkWindowHandle*>(data);
                     if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
                   }),
                   this);
  if (options_.main) {
    // A desktop program, not a browser: no Back/Reload/Inspect menu.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }

  std::string uri = options_.url;
  if (options_.file) {
    GError* error = nullptr;
    uri = take_string(g_filename_to_uri(options_.file->c_str(), nullptr, &error));
    allowed_prefix_ = take_string(g_filename_to_uri(options_.file->parent_path().c_str(), nullptr, nullptr)) + "/";
    g_clear_error(&error);
  }
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // The handle is marked closed before any callback runs, so a callback that calls eval() or
  // cookies() gets nullopt and does not reach a dying view.
  self->open_.store(false);
  self->window_ = nullptr;
  self->view_ = nullptr;
  // Scripts still waiting for a load are answered here, as no load will finish for them any more.
  auto pending = std::exchange(self->pending_, {});
  for (auto& entry : pending) {
    if (entry.done) entry.done(std::nullopt);
  }
  if (self->options_.on_close) self->options_.on_close();
  // Ends the loop in run() after on_close has been called; closing any other window leaves the
  // loop running.
  if (self->options_.main) gtk_main_quit();
}

}  // namespace brindlo::platform::gtk
