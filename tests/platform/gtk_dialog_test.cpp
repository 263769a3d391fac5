/*
 * Tests the toolkit's folder dialog and clipboard against real GTK. MainWindowTest runs the
 * toolkit's own loop, and a timer on it calls the test's step function: a small state machine that
 * waits for one effect, such as the page's load or the dialog's appearance, before it causes the
 * next. Answers are gathered under a lock, since the one that comes through the bridge may arrive
 * on another thread. After run() has returned, the tests pump the loop by hand to let dialogs
 * finish closing and to catch a second answer.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/api.h"
#include "shell/bridge.h"
#include "tests/platform/gui_harness.h"
#include "tests/support/bridge_harness.h"

namespace brindlo {
namespace {

using testing::GuiTest;
using testing::pump_until;
using namespace std::chrono_literals;

constexpr const char* kMainTitle = "brindlo main window under test";

GtkWindow* find_toplevel(const std::function<bool(GtkWindow*)>& match) {
  // The list is ours to free but the windows in it are only borrowed: no reference is taken, so
  // `match` must not destroy any, and the result is good only while that window lives. With no
  // match the result is null.
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto* window = static_cast<GtkWindow*>(item->data);
    if (match(window)) found = window;
  }
  g_list_free(toplevels);
  return found;
}

// Only a visible dialog counts, so one that is hidden but not yet destroyed is already taken as
// gone.
GtkWindow* find_folder_dialog() {
  return find_toplevel([](GtkWindow* window) {
    return G_TYPE_CHECK_INSTANCE_TYPE(window, GTK_TYPE_FILE_CHOOSER_DIALOG) &&
           gtk_widget_get_visible(GTK_WIDGET(window));
  });
}

std::string filename_of(GtkWindow* dialog) {
  // GTK returns a new string that the caller frees, or null while nothing is chosen, which becomes
  // "" here. g_free accepts null.
  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  std::string text = name != nullptr ? name : "";
  g_free(name);
  return text;
}

// Runs the toolkit's own loop with a main window open. `step` is called on the
// loop every few milliseconds until it returns true; then the main window
// closes, which ends run(). After 10 s the test fails and the window closes.
class MainWindowTest : public testing::GuiTest {
 protected:
  void run_with_main_window(std::function<bool()> step) {
    auto options = page_options();
    options.title = kMainTitle;
    options.main = true;
    options.on_load = [loaded = loaded_](platform::Window&) { *loaded = true; };
    main_ = open(std::move(options));

    // The timer gets a plain pointer to this local, so the source has to be gone before the
    // function returns. The deadline, 30 s from here, uses the steady clock, which a change of the
    // system time does not move.
    struct Driver {
      std::function<bool()> step;
      std::shared_ptr<platform::Window> window;
      std::chrono::steady_clock::time_point deadline;
      bool timed_out = false;
      bool finished = false;
    } driver{std::move(step), main_, std::chrono::steady_clock::now() + 30s};
    // A GTK callback is a plain C function and cannot capture, hence the data pointer. At 20 ms a
    // turn, a scenario gets at most about 1500 steps before its deadline.
    const guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Driver*>(data);
          const bool late = std::chrono::steady_clock::now() > self->deadline;
          // Once the deadline has passed, the step is not called again. Success and timeout then
          // take the same way out, and only timed_out tells them apart.
          if (!late && !self->step()) return G_SOURCE_CONTINUE;
          self->timed_out = late;
          // This also records that the source removes itself on return. Removing it again by its
          // number after run() would be an error to GLib.
          self->finished = true;
          if (self->window->is_open()) {
            self->window->close();
          } else {
            gtk_main_quit();  // it closed by itself: run() still needs to end
          }
          return G_SOURCE_REMOVE;
        },
        &driver);
    toolkit().run();
    // The window may have closed by itself; the driver must not outlive this frame.
    if (!driver.finished) g_source_remove(source);
    EXPECT_TRUE(driver.finished) << "the main window closed before the scenario finished";
    EXPECT_FALSE(driver.timed_out) << "the scenario did not finish within 30 s";
    EXPECT_FALSE(main_->is_open());
  }

  bool loaded() const { return loaded_->load(); }

  std::shared_ptr<std::atomic<bool>> loaded_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::Window> main_;
};

// Records every answer the toolkit gives to one request.
struct Answers {
  std::mutex mutex;
  std::vector<std::optional<std::string>> values;
  // The callback holds a plain pointer to this object, so the Answers must stay in place until the
  // request has been answered.
  platform::Toolkit::TextDone done() {
    return [this](std::optional<std::string> value) {
      std::lock_guard lock(mutex);
      values.push_back(std::move(value));
    };
  }
  // Tests poll this from the loop while another thread may be adding. They read `values` directly
  // only after the count has shown that the answer is in.
  size_t count() {
    std::lock_guard lock(mutex);
    return values.size();
  }
};

TEST_F(MainWindowTest, CancelledFolderDialogAnswersNothing) {
  Answers answers;
  // 0 waits for the page to load, 1 for the dialog to appear, 2 for its answer.
  int state = 0;
  run_with_main_window([&] {
    if (state == 0 && loaded()) {
      toolkit().choose_folder(answers.done());
      state = 1;
    } else if (state == 1) {
      if (GtkWindow* dialog = find_folder_dialog()) {
        // It belongs over the main window and keeps it from input.
        GtkWindow* parent = gtk_window_get_transient_for(dialog);
        EXPECT_TRUE(parent != nullptr && std::string(gtk_window_get_title(parent)) == kMainTitle);
        EXPECT_TRUE(gtk_window_get_modal(dialog));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        state = 2;
      }
    }
    return state == 2 && answers.count() > 0;
  });
  // run() ends with the main window, which may be before the dialog is fully gone; these turns of
  // the loop let it finish.
  pump_until([] { return find_folder_dialog() == nullptr; });
  // Exactly one: the response and the closing of the dialog must not each give an answer.
  ASSERT_EQ(answers.count(), 1U);
  EXPECT_EQ(answers.values[0], std::nullopt);
  EXPECT_EQ(find_folder_dialog(), nullptr);
}

TEST_F(MainWindowTest, AcceptedFolderDialogAnswersTheFolderThroughTheBridge) {
  // The way the page asks: a bridge thread waits while the dialog is open.
  testing::FakeDesktop desktop;
  testing::FakeOs os;
  // Only the desktop and system services are fakes. The toolkit is the real one, so the operation
  // opens a real dialog.
  Api api(testing::test_config(), Paths{}, Services{toolkit(), desktop, os.credentials, os.protector, os.launcher});
  const Bridge bridge(api, all_operations());
  // The space and the non-ASCII letter take the path through both GTK's file names and the
  // bridge's JSON.
  const auto chosen = dir() / "Chosen folder \u00fc";
  std::filesystem::create_directories(chosen);

  Answers answers;
  GtkWindow* dialog = nullptr;
  int state = 0;
  run_with_main_window([&] {
    if (state == 0 && loaded()) {
      // The payload is JSON text where the toolkit itself would give a bare path, so the expected
      // value below is the path in quoted, dumped form. A failed operation is recorded as nullopt
      // and fails that check.
      bridge.handle(testing::message("choose_folder"), [done = answers.done()](bool ok, std::string payload) {
        done(ok ? std::optional<std::string>(payload) : std::nullopt);
      });
      state = 1;
    } else if (state == 1 && (dialog = find_folder_dialog()) != nullptr) {
      // GTK reads the folder in the background, so the change does not show at once. State 2 waits
      // until the dialog reports this path, as accepting earlier could answer with another folder.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen.c_str());
      state = 2;
    } else if (state == 2 && filename_of(dialog) == chosen.string()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      state = 3;
    }
    return state == 3 && answers.count() > 0;
  });
  // Even after a failure the bridge thread must be done before the Api goes.
  pump_until([&] { return answers.count() > 0; });
  ASSERT_EQ(answers.count(), 1U);
  EXPECT_EQ(answers.values[0], std::optional<std::string>(Json(chosen.string()).dump()));
  EXPECT_TRUE(pump_until([] { return find_folder_dialog() == nullptr; }));
}

// Counts GTK's critical warnings while it lives.
class GtkCriticals {
 public:
  // The handler takes the place of GLib's default for critical messages of the "Gtk" domain, so
  // they are collected instead of printed. The two extra flags let it also receive messages marked
  // fatal or recursive.
  GtkCriticals()
      : handler_(g_log_set_handler(
            "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
              static_cast<std::vector<std::string>*>(data)->push_back(message != nullptr ? message : "");
            },
            &said_)) {}
  // GLib holds the address of said_, so a copy would leave the handler pointing at the first
  // object and remove it twice.
  GtkCriticals(const GtkCriticals&) = delete;
  GtkCriticals& operator=(const GtkCriticals&) = delete;
  ~GtkCriticals() { g_log_remove_handler("Gtk", handler_); }
  int count() const { return static_cast<int>(said_.size()); }
  std::string said() const {
    std::string text;
    for (const auto& line : said_) text += line + "\n";
    return text;
  }

 private:
  // Must stay before handler_: members are built in this order, and the handler is given this
  // list's address as it is installed.
  std::vector<std::string> said_;
  guint handler_;
};

// The dialog is only a frame around this widget, and "location-popup" is a signal of the widget,
// not of the dialog. Returns null if the content area has no such child.
GtkWidget* chooser_widget_of(GtkWindow* dialog) {
  GtkWidget* found = nullptr;
  gtk_container_foreach(
      GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))),
      [](GtkWidget* child, gpointer data) {
        if (GTK_IS_FILE_CHOOSER_WIDGET(child)) *static_cast<GtkWidget**>(data) = child;
      },
      &found);
  return found;
}

// A key press through GTK's own event path, as the display delivers it.
void press_return(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event owns its window and gdk_event_free drops that reference, so one is taken here. The
  // widget needs a GDK window already, which is why the caller waits until the dialog is mapped.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_Return;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window)), GDK_KEY_Return,
                                        &keys, &count) &&
      count > 0) {
    // GTK matches key bindings by the hardware code through the keymap, so the key value alone may
    // not set off Enter. The code stays 0 if the keymap has no such key.
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  // GTK 3 expects an input event to name its device; a real key press would come from this seat's
  // keyboard.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST_F(MainWindowTest, AFolderTypedAndConfirmedWithEnterIsAnsweredWithoutGtkCriticals) {
  // As a user does it: Ctrl+L, a path, Enter. The answer comes from inside the
  // dialog's own key handling, which must still find the dialog afterwards.
  const auto chosen = dir() / "typed";
  std::filesystem::create_directories(chosen);
  // Declared first so that it listens through the whole run, the dialog's closing included.
  const GtkCriticals criticals;
  Answers answers;
  GtkWindow* dialog = nullptr;
  int state = 0;
  run_with_main_window([&] {
    if (state == 0 && loaded()) {
      toolkit().choose_folder(answers.done());
      state = 1;
    } else if (state == 1 && (dialog = find_folder_dialog()) != nullptr && gtk_widget_get_mapped(GTK_WIDGET(dialog))) {
      // This does what Ctrl+L does, with the path already filled in. The trailing slash names the
      // folder itself and not an entry to complete in its parent; the dialog then reports the path
      // without the slash.
      g_signal_emit_by_name(chooser_widget_of(dialog), "location-popup", (chosen.string() + "/").c_str());
      state = 2;
    } else if (state == 2 && filename_of(dialog) == chosen.string()) {
      state = 5;  // the location field has taken the path, however busy the machine
    } else if (state == 5) {
      // Enter goes out one timer turn after the path was seen. The answer may arrive inside this
      // call, and the state moves on only once it has returned.
      press_return(GTK_WIDGET(dialog));
      state = 6;
    }
    return state == 6 && answers.count() > 0;
  });
  // Leaves time for a second answer or a late critical to turn up before they are counted.
  testing::pump_for(200ms);
  ASSERT_EQ(answers.count(), 1U);
  EXPECT_EQ(answers.values[0], std::optional<std::string>(chosen.string()));
  EXPECT_EQ(find_folder_dialog(), nullptr);
  EXPECT_EQ(criticals.count(), 0) << criticals.said();
}

TEST_F(MainWindowTest, ClosingTheMainWindowEndsAnOpenDialogWithOneAnswer) {
  Answers answers;
  int state = 0;
  run_with_main_window([&] {
    if (state == 0 && loaded()) {
      toolkit().choose_folder(answers.done());
      state = 1;
    } else if (state == 1 && find_folder_dialog() != nullptr) {
      state = 2;
    }
    // No response is sent to the dialog: the window's closing alone has to end it and produce the
    // answer.
    return state == 2;  // the main window now closes under the dialog
  });
  EXPECT_TRUE(pump_until([&] { return answers.count() > 0 && find_folder_dialog() == nullptr; }));
  // A second answer, if there were one, would come in these extra turns.
  testing::pump_for(100ms);
  ASSERT_EQ(answers.count(), 1U);
  EXPECT_EQ(answers.values[0], std::nullopt);
}

TEST_F(GuiTest, FolderDialogWithoutAMainWindowAnswersNothing) {
  // No main window is open in this test (any earlier one has closed).
  Answers answers;
  toolkit().choose_folder(answers.done());
  // The answer has to come even though no dialog can open, or a caller that waits for it would
  // wait for ever.
  ASSERT_TRUE(pump_until([&] { return answers.count() > 0; }));
  EXPECT_EQ(answers.values[0], std::nullopt);
  EXPECT_EQ(find_folder_dialog(), nullptr);
}

TEST_F(GuiTest, ClipboardTextIsWhatWasCopied) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string text = "copied \u00fc text\nsecond line";
  // A length of -1 makes GTK take the text up to its terminating zero.
  gtk_clipboard_set_text(clipboard, text.c_str(), -1);
  Answers answers;
  toolkit().clipboard_text(answers.done());
  ASSERT_TRUE(pump_until([&] { return answers.count() > 0; }));
  EXPECT_EQ(answers.values[0], std::optional<std::string>(text));

  // Something that is not text reads as empty text.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  // Opaque red; the colour does not matter, only that the clipboard now offers an image and no
  // text.
  gdk_pixbuf_fill(image, 0xff0000ffU);
  gtk_clipboard_set_image(clipboard, image);
  g_object_unref(image);
  Answers second;
  toolkit().clipboard_text(second.done());
  ASSERT_TRUE(pump_until([&] { return second.count() > 0; }));
  // An empty text, not nullopt: the clipboard was read, but held nothing usable as text.
  EXPECT_EQ(second.values[0], std::optional<std::string>(""));
}

}  // namespace
}  // namespace brindlo
