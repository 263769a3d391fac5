#pragma once

// The GTK toolkit's parts, shared by the files that split it by concern:
// windows, bridge replies, navigation policy, dialogs, clipboard, automation.

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gtk_toolkit.h"
#include "platform/linux/webkit_compat.h"

namespace brindlo::platform::gtk {

inline constexpr const char* kHandlerName = "brindlo";
// The script world of Window::eval_apart.
inline constexpr const char* kApartWorld = "brindlo-apart";

// Carries work to the UI thread. Idle sources of one priority run in the order
// they were added, so work from one thread keeps its order.
void dispatch(std::function<void()> work);

// A string GLib allocated, as a std::string; frees it.
std::string take_string(char* text);

class GtkToolkit;

// A window handle. Its fields belong to the UI thread; other threads only
// read `open_` and queue work with dispatch().
class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkToolkit& toolkit, WindowOptions options) : toolkit_(toolkit), options_(std::move(options)) {}

  void create();  // UI thread

  void eval(std::string script, EvalDone done) override;
  void eval_apart(std::string script, std::string only_on_origin, EvalDone done) override;
  void current_uri(UriDone done) override;
  void cookies(std::string url, CookiesDone done) override;
  void close() override;
  bool is_open() const override { return open_.load(); }
  void set_title(std::string title) override;

  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool is_main() const { return options_.main; }

 private:
  // Keeps a view, and with it its context and cookie store, alive until an
  // answer WebKit owes on it has come and WebKit has let go of the request:
  // a window closed meanwhile must not tear those down inside WebKit's own
  // completion (it crashes there). The last reference goes in an idle turn.
  class ViewHold {
   public:
    explicit ViewHold(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
    ~ViewHold() {
      g_idle_add(
          +[](gpointer view) {
            g_object_unref(view);
            return G_SOURCE_REMOVE;
          },
          view_);
    }
    ViewHold(const ViewHold&) = delete;
    ViewHold& operator=(const ViewHold&) = delete;

   private:
    WebKitWebView* view_;
  };

  struct EvalRequest {
    EvalDone done;
    ViewHold hold;
  };

  struct CookiesRequest {
    CookiesDone done;
    ViewHold hold;
  };

  struct PendingScript {
    std::string script;
    bool apart;
    std::string only_on_origin;
    EvalDone done;
  };
  void queue_script(PendingScript pending);
  void run_script(PendingScript pending);
  static void on_eval_done(GObject* source, GAsyncResult* result, gpointer data);
  static void on_cookies(GObject* source, GAsyncResult* result, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  // The bridge: a message from the page and its reply.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  // Which navigations the view may make.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  // Whether a remote window may show this address.
  bool may_show(const std::string& uri) const;
  // A remote window's own channel and the answers to its page's requests.
  void watch_remote(WebKitUserContentManager* content);
  static void on_apart_message(WebKitUserContentManager*, compat::MessageArgument message, gpointer data);
  static void on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);

  GtkToolkit& toolkit_;
  WindowOptions options_;
  std::atomic<bool> open_{true};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  unsigned generation_ = 0;
  std::string allowed_prefix_;
  std::vector<PendingScript> pending_;
};

class GtkToolkit final : public Toolkit {
 public:
  GtkToolkit(WebKitWebContext* context, const GtkToolkitOptions& options);
  ~GtkToolkit() override;

  std::shared_ptr<Window> open_window(WindowOptions options) override;
  void choose_folder(TextDone done) override { choose_folder_in({}, std::move(done)); }
  void choose_folder_in(const std::string& start, TextDone done) override;
  void clipboard_text(TextDone done) override;
  void run() override;

  WebKitWebContext* context() const { return context_; }
  bool automation() const { return automation_; }

 private:
  static void on_folder_response(GtkDialog* dialog, gint response, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);
  static void on_session_closing(WebKitAutomationSession*, gpointer data);

  WebKitWebContext* context_;
  bool automation_;
  std::string name_;
  std::string version_;
  std::atomic<std::shared_ptr<GtkWindowHandle>> main_;
};

}  // namespace brindlo::platform::gtk
