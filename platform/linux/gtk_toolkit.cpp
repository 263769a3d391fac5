#include "platform/linux/gtk_toolkit.h"

#include <gtk/gtk.h>

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include "platform/linux/webkit_compat.h"

namespace brindlo::platform {
namespace {

constexpr const char* kHandlerName = "brindlo";

// Carries work to the UI thread. Idle sources of one priority run in the order
// they were added, so work from one thread keeps its order.
void dispatch(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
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

// One pending reply to a bridge message. Its WebKit objects are released on
// the UI thread whichever thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  unsigned generation;

  static std::shared_ptr<PendingReply> make(WebKitScriptMessageReply* reply, JSCContext* context, unsigned generation) {
    auto* raw =
        new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), generation};
    return {raw, [](PendingReply* pending) {
              dispatch([pending] {
                webkit_script_message_reply_unref(pending->reply);
                g_object_unref(pending->context);
                delete pending;
              });
            }};
  }

  void settle(bool ok, const std::string& payload) const {
    if (ok) {
      JSCValue* value = jsc_value_new_string(context, payload.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, payload.c_str());
    }
  }
};

class GtkToolkit;

// A window handle. Its fields belong to the UI thread; other threads only
// read `open_` and queue work with dispatch().
class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkToolkit& toolkit, WindowOptions options) : toolkit_(toolkit), options_(std::move(options)) {}

  void create();  // UI thread

  void eval(std::string script, EvalDone done) override {
    dispatch([self = shared_from_this(), script = std::move(script), done = std::move(done)]() mutable {
      if (self->view_ == nullptr) {
        if (done) done(std::nullopt);
      } else if (!self->loaded_) {
        self->pending_.emplace_back(std::move(script), std::move(done));
      } else {
        self->run_script(script, std::move(done));
      }
    });
  }

  void cookies(CookiesDone done) override {
    dispatch([self = shared_from_this(), done = std::move(done)]() mutable {
      if (self->view_ == nullptr) return done(std::nullopt);
      const char* uri = webkit_web_view_get_uri(self->view_);
      if (uri == nullptr) return done(std::vector<Cookie>{});
      webkit_cookie_manager_get_cookies(compat::cookie_manager(self->view_), uri, nullptr, on_cookies,
                                        new CookiesDone(std::move(done)));
    });
  }

  void close() override {
    dispatch([self = shared_from_this()] {
      if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
    });
  }

  bool is_open() const override { return open_.load(); }

  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool is_main() const { return options_.main; }

 private:
  struct EvalRequest {
    EvalDone done;
  };

  void run_script(const std::string& script, EvalDone done) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, on_eval_done,
                                        new EvalRequest{std::move(done)});
  }

  static void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
      g_clear_error(&error);
      if (request->done) request->done(std::nullopt);
      return;
    }
    std::string json = jsc_value_is_undefined(value) ? "null" : take_string(jsc_value_to_json(value, 0));
    g_object_unref(value);
    if (json.empty()) json = "null";
    if (request->done) request->done(std::move(json));
  }

  static void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CookiesDone> done(static_cast<CookiesDone*>(data));
    GError* error = nullptr;
    GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    if (error != nullptr) {
      g_clear_error(&error);
      return (*done)(std::nullopt);
    }
    std::vector<Cookie> cookies;
    for (GList* item = list; item != nullptr; item = item->next) {
      auto* cookie = static_cast<SoupCookie*>(item->data);
      cookies.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
    }
    g_list_free_full(list, [](gpointer cookie) { soup_cookie_free(static_cast<SoupCookie*>(cookie)); });
    (*done)(std::move(cookies));
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWindowHandle*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      self->loaded_ = false;
      ++self->generation_;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->loaded_ = true;
      if (self->options_.on_load) self->options_.on_load(*self);
      auto pending = std::exchange(self->pending_, {});
      for (auto& [script, done] : pending) self->run_script(script, std::move(done));
    }
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<GtkWindowHandle*>(data);
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
      return TRUE;
    }
    auto pending = PendingReply::make(reply, jsc_value_get_context(value), self->generation_);
    std::weak_ptr<GtkWindowHandle> weak = self->weak_from_this();
    self->options_.on_message(take_string(jsc_value_to_string(value)), [weak, pending](bool ok, std::string payload) {
      dispatch([weak, pending, ok, payload = std::move(payload)] {
        const auto window = weak.lock();
        // The page that asked has gone: drop the answer.
        if (!window || window->view_ == nullptr || window->generation_ != pending->generation) return;
        pending->settle(ok, payload);
      });
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkWindowHandle*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || self->allowed_prefix_.empty()) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page with the bridge never leaves its own folder.
    if (uri.rfind(self->allowed_prefix_, 0) == 0 || uri == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data);

  GtkToolkit& toolkit_;
  WindowOptions options_;
  std::atomic<bool> open_{true};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  unsigned generation_ = 0;
  std::string allowed_prefix_;
  std::vector<std::pair<std::string, EvalDone>> pending_;
};

class GtkToolkit final : public Toolkit {
 public:
  GtkToolkit(WebKitWebContext* context, const GtkToolkitOptions& options)
      : context_(context), automation_(options.automation), name_(options.app_name), version_(options.app_version) {
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  ~GtkToolkit() override { g_object_unref(context_); }

  std::shared_ptr<Window> open_window(WindowOptions options) override {
    auto window = std::make_shared<GtkWindowHandle>(*this, std::move(options));
    if (window->is_main()) main_.store(window);
    dispatch([window] { window->create(); });
    return window;
  }

  void choose_folder(TextDone done) override { choose_folder_in({}, std::move(done)); }

  void choose_folder_in(const std::string& start, TextDone done) override {
    dispatch([this, start, done = std::move(done)]() mutable {
      const auto main = main_.load();
      if (!main || main->widget() == nullptr) return done(std::nullopt);
      GtkWidget* dialog = gtk_file_chooser_dialog_new("Choose a folder", GTK_WINDOW(main->widget()),
                                                      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
      }
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      auto* request = new TextDone(std::move(done));
      // Exactly one answer: on a response, or on the dialog's end without one.
      g_object_set_data_full(G_OBJECT(dialog), "brindlo-answer", request, [](gpointer data) {
        auto* answer = static_cast<TextDone*>(data);
        if (*answer) (*answer)(std::nullopt);
        delete answer;
      });
      g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), nullptr);
      gtk_widget_show_all(dialog);
    });
  }

  void clipboard_text(TextDone done) override {
    dispatch([done = std::move(done)]() mutable {
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<TextDone> answer(static_cast<TextDone*>(data));
            (*answer)(std::string(text != nullptr ? text : ""));
          },
          new TextDone(std::move(done)));
    });
  }

  void run() override { gtk_main(); }

  WebKitWebContext* context() const { return context_; }
  bool automation() const { return automation_; }

 private:
  static void on_folder_response(GtkDialog* dialog, gint response, gpointer) {
    auto* answer = static_cast<TextDone*>(g_object_get_data(G_OBJECT(dialog), "brindlo-answer"));
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) folder = take_string(name);
    }
    if (answer != nullptr && *answer) std::exchange(*answer, TextDone{})(std::move(folder));
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->name_.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(self->version_.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    // The driver has gone: so does the program, rather than linger orphaned.
    g_signal_connect(session, "will-close", G_CALLBACK(on_session_closing), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    const auto main = static_cast<GtkToolkit*>(data)->main_.load();
    return main ? main->view() : nullptr;
  }

  static void on_session_closing(WebKitAutomationSession*, gpointer data) {
    if (const auto main = static_cast<GtkToolkit*>(data)->main_.load()) main->close();
  }

  WebKitWebContext* context_;
  bool automation_;
  std::string name_;
  std::string version_;
  std::atomic<std::shared_ptr<GtkWindowHandle>> main_;
};

void GtkWindowHandle::create() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge only ever goes to a page of our own.
  if (options_.on_message && options_.file) {
    const std::string source = "(" + options_.bridge_script +
                               ")(((handler) => (text) => handler.postMessage(text))(window.webkit.messageHandlers." +
                               kHandlerName + "));";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_message), this);
  }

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
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       toolkit_.automation() && options_.main ? TRUE : FALSE, "is-ephemeral",
                                       options_.ephemeral ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  if (options_.main) gtk_window_set_role(GTK_WINDOW(window_), kMainWindowRole);
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  if (!options_.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.width, options_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The widgets keep their handle alive; the handle forgets them on destroy.
  // Both widgets carry a reference, since their signals pass the raw handle.
  for (GObject* object : {G_OBJECT(window_), G_OBJECT(view_)}) {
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
  self->open_.store(false);
  self->window_ = nullptr;
  self->view_ = nullptr;
  auto pending = std::exchange(self->pending_, {});
  for (auto& entry : pending) {
    if (entry.second) entry.second(std::nullopt);
  }
  if (self->options_.on_close) self->options_.on_close();
  if (self->options_.main) gtk_main_quit();
}

}  // namespace

std::unique_ptr<Toolkit> make_gtk_toolkit(const GtkToolkitOptions& options, std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open a display (is DISPLAY set?)";
    return nullptr;
  }
  WebKitWebContext* context = compat::new_context(options.data_folder.c_str(), options.cache_folder.c_str());
  return std::make_unique<GtkToolkit>(context, options);
}

}  // namespace brindlo::platform
