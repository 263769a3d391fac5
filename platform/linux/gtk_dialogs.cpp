// The folder chooser.
#include <optional>
#include <utility>

#include "platform/linux/gtk_parts.h"

namespace brindlo::platform::gtk {

void GtkToolkit::choose_folder_in(const std::string& start, TextDone done) {
  dispatch([this, start, done = std::move(done)]() mutable {
    const auto main = main_.load();
    // Without a main window there is nothing to attach the dialog to, so the request is answered
    // with nothing.
    if (!main || main->widget() == nullptr) return done(std::nullopt);
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Choose a folder", GTK_WINDOW(main->widget()),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // A start folder that no longer exists is passed over, and the chooser opens at its own
    // default.
    if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    }
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The dialog owns this request from here on, and its destroy function both gives the missing
    // answer and deletes it.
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

void GtkToolkit::on_folder_response(GtkDialog* dialog, gint response, gpointer) {
  auto* answer = static_cast<TextDone*>(g_object_get_data(G_OBJECT(dialog), "brindlo-answer"));
  // Stays empty on Cancel, on closing the dialog, and when the choice has no local file name.
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) folder = take_string(name);
  }
  // The stored function is emptied before it is called, so the destroy function finds nothing left
  // to answer and only deletes it.
  if (answer != nullptr && *answer) std::exchange(*answer, TextDone{})(std::move(folder));
  // Destroying the dialog releases its data, so `answer` must not be used after this.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace brindlo::platform::gtk
