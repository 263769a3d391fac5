// The clipboard's text.
#include <memory>

#include "platform/linux/gtk_parts.h"

namespace brindlo::platform::gtk {

void GtkToolkit::clipboard_text(TextDone done) {
  dispatch([done = std::move(done)]() mutable {
    // The text arrives later, so done moves to the heap and its ownership travels through the data
    // pointer.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Frees the callback after the answer; a clipboard without text answers with an empty
          // string.
          std::unique_ptr<TextDone> answer(static_cast<TextDone*>(data));
          (*answer)(std::string(text != nullptr ? text : ""));
        },
        new TextDone(std::move(done)));
  });
}

}  // namespace brindlo::platform::gtk
