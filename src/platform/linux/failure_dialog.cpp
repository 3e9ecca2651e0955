/*
 * Shows a modal error dialog with no parent after hiding the main window, then runs a callback
 * once a response arrives. The dialog's labels are made selectable, and the heap copy of the
 * callback belongs to the response handler.
 */
#include "platform/linux/failure_dialog.hpp"

namespace glimmora::platform::linux_host {
namespace {

void on_response(GtkDialog* dialog, int, gpointer data) {
  auto* done = static_cast<std::function<void()>*>(data);
  // The dialog is destroyed before done runs, so done never sees it open. An empty done is
  // skipped.
  gtk_window_destroy(GTK_WINDOW(dialog));
  if (*done) (*done)();
  delete done;
}

}  // namespace

void show_failure_dialog(GtkApplication* app, GtkWindow* main_window, const FailureDialogText& text,
                         std::function<void()> done) {
  // The launcher behind it would keep saying "starting": it goes first.
  if (main_window) gtk_widget_set_visible(GTK_WIDGET(main_window), FALSE);
  // GtkMessageDialog: GtkAlertDialog needs GTK 4.10.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             text.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.body.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.button.c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
  gtk_window_set_application(GTK_WINDOW(dialog), app);
  // The paths in the text are worth copying.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  // Every label in the message area is made selectable, which covers both the heading and the
  // body.
  for (GtkWidget* child = gtk_widget_get_first_child(area); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child)) gtk_label_set_selectable(GTK_LABEL(child), TRUE);
  }
  // The std::function is moved to the heap because the signal only carries a pointer. on_response
  // deletes it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::function<void()>(std::move(done)));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace glimmora::platform::linux_host
