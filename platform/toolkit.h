#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The web-view window toolkit, as the back end sees it. One implementation per
// platform lives under platform/<os>/; nothing outside platform/ includes a
// toolkit header.
//
// Threads: every method here may be called from any thread, before or while
// the GUI loop runs, except run(), which belongs to the main thread. Work that
// touches a window happens on the UI thread; callbacks ("done") run there too,
// so they must be short and must not block.
namespace brindlo::platform {

struct Cookie {
  std::string name;
  std::string value;
};

// Settles one bridge message: ok with the JSON text of the result, or not ok
// with a message for the page's rejected promise. Called exactly once, from any
// thread. A reply for a window or a page that has gone is dropped quietly.
using BridgeReply = std::function<void(bool ok, std::string payload)>;
using BridgeHandler = std::function<void(std::string message, BridgeReply reply)>;

class Window;

// The name of the channel of WindowOptions::on_apart_message.
inline constexpr const char* kApartChannel = "brindlo_apart";

struct WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  // What the window shows: a local file (the window then stays inside that
  // file's folder) or a remote URL.
  std::optional<std::filesystem::path> file;
  std::string url;
  // Only the main window gets the bridge. The script runs before the page's own
  // scripts on every load; it receives `post(text) -> Promise<text>` as its
  // single argument and builds the page's bridge object on it.
  std::string bridge_script;
  BridgeHandler on_message;
  // Runs on the UI thread after every completed page load.
  std::function<void(Window&)> on_load;
  // Runs on the UI thread once the window has gone, whoever closed it.
  std::function<void()> on_close;
  // Runs on the UI thread when the user asks to close the window (its close
  // button, the desktop's close); false keeps it open. Window::close() does
  // not ask. Empty: the window just closes.
  std::function<bool()> on_close_request;
  // Keeps the page's cookies, storage and cache in memory only: nothing of
  // the site's web session is written to disk, and none of ours is shown to it.
  bool ephemeral = false;
  // A remote window stays on these origins ("scheme://host:port" as
  // net::origin_of writes them); empty: it may go anywhere. A link the user
  // follows elsewhere goes to on_external_link (the desktop's browser); any
  // other way elsewhere is dropped.
  std::vector<std::string> allowed_origins;
  std::function<void(std::string url)> on_external_link;
  // The channel of a remote window's scripts run with Window::eval_apart:
  // they post texts with window.webkit.messageHandlers[kApartChannel]; each
  // arrives here on the UI thread. The page's own scripts see neither.
  std::function<void(std::string text)> on_apart_message;
  // Every finished request of the page that was not a GET (a form's POST, a
  // script's fetch): its method, URL and answer status, on the UI thread.
  std::function<void(std::string method, std::string url, int status)> on_response;
  // The main window: its closing ends run(), and under automation it is the
  // window the automation session drives.
  bool main = false;
};

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  // Runs a script once the current page has loaded. `done` gets the JSON text
  // of the script's last expression ("null" for undefined), or nothing when the
  // script failed or the window has gone.
  using EvalDone = std::function<void(std::optional<std::string> json)>;
  virtual void eval(std::string script, EvalDone done = {}) = 0;
  // The same in a script world of our own beside the page's: it shares the
  // page's document but none of its script objects, and only it has the
  // channel of WindowOptions::on_apart_message. With `only_on_origin` the
  // script runs only if the page it would run in, when its turn comes, is of
  // that origin ("scheme://host:port"); else `done` gets nothing.
  virtual void eval_apart(std::string script, std::string only_on_origin, EvalDone done) = 0;

  // The address the window shows now ("" before its first load); nothing
  // when the window has gone.
  using UriDone = std::function<void(std::optional<std::string> uri)>;
  virtual void current_uri(UriDone done) = 0;

  // Every cookie the window's store sends to `url`, HttpOnly ones included,
  // in the order the store gives (for one path, the order they were set);
  // nothing when the window has gone.
  using CookiesDone = std::function<void(std::optional<std::vector<Cookie>>)>;
  virtual void cookies(std::string url, CookiesDone done) = 0;

  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // A new title for the window, from any thread.
  virtual void set_title(std::string title) { (void)title; }
};

class Toolkit {
 public:
  Toolkit() = default;
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
  virtual ~Toolkit() = default;

  // Returns at once; the window appears when the UI thread gets to it.
  virtual std::shared_ptr<Window> open_window(WindowOptions options) = 0;

  // The folder-selection dialog over the main window: the chosen folder, or
  // nothing when the user cancels.
  using TextDone = std::function<void(std::optional<std::string>)>;
  virtual void choose_folder(TextDone done) = 0;
  // The same, opening in `start` when that is a folder.
  virtual void choose_folder_in(const std::string& start, TextDone done) {
    (void)start;
    choose_folder(std::move(done));
  }

  // The clipboard as text ("" when it holds none); nothing when it cannot be read.
  virtual void clipboard_text(TextDone done) = 0;

  // Main thread only: the GUI loop, until the main window closes.
  virtual void run() = 0;
};

// The desktop's default actions. Neither call waits for the program it starts,
// and nothing passes through a command shell.
class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  virtual ~Desktop() = default;

  // Opens an existing absolute path with its default program (a folder: the
  // file manager).
  // False when the opener could not be started.
  virtual bool open_path(const std::filesystem::path& path) = 0;
  // The same, and `failed` runs later, on any thread, should the opener end
  // without showing the path (no file manager). Never waits for the opener.
  virtual bool open_path_watched(const std::filesystem::path& path, std::function<void()> failed) {
    (void)failed;
    return open_path(path);
  }
  // Opens an http(s) URL in the default browser.
  virtual void open_url(const std::string& url) = 0;
  // A desktop notification from the program; without a notification service
  // it is dropped.
  virtual void notify(const std::string& title, const std::string& body) {
    (void)title;
    (void)body;
  }
};

}  // namespace brindlo::platform
