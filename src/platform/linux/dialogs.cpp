// Native dialogs for pages. window.alert shows a message dialog and returns at
// once (the script dialog is answered before the dialog is even drawn);
// window.confirm is replaced by the bridge script with a promise that the
// confirmation dialog answers when it closes. A confirm that still reaches
// WebKit's own path (a frame the bridge script did not reach) gets the same
// dialog, answered synchronously as WebKit requires.
#include <memory>
#include <string>

#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using Impl = HostState;

struct OpenDialog {
  std::function<void(bool)> answer;
  bool answered = false;
  void give(bool choice) {
    if (answered) return;
    answered = true;
    if (answer) answer(choice);
  }
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  static_cast<OpenDialog*>(data)->give(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT ||
                                       response == GTK_RESPONSE_YES);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void on_destroy(GtkWidget*, gpointer data) {
  // Closed with its parent, or from the window manager: that is a "no".
  auto* open = static_cast<OpenDialog*>(data);
  open->give(false);
  delete open;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  std::string message = webkit_script_dialog_get_message(dialog);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      // Not referenced: WebKit answers the page when this handler returns,
      // while the native dialog stays up on its own.
      s.show_dialog("alert", message, nullptr);
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
      webkit_script_dialog_ref(dialog);
      s.show_dialog("confirm", message, [dialog](bool accepted) {
        webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
      });
      return TRUE;
    }
    default:
      return FALSE;  // prompt and before-unload: WebKit's own dialogs
  }
}

}  // namespace

void HostState::show_dialog(const std::string& kind, const std::string& text, std::function<void(bool)> answer) {
  bool confirm = kind == "confirm";
  if (!window) {
    if (answer) answer(false);
    return;
  }
  // GtkAlertDialog needs GTK 4.10; Debian 12 has 4.8.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_message_dialog_new(window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(GTK_WINDOW(dialog), config.title.c_str());
  auto* open = new OpenDialog{std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), open);
  gtk_window_present(GTK_WINDOW(dialog));

  if (callbacks.dialog_shown) {
    std::optional<bool> choice;
    try {
      choice = callbacks.dialog_shown(kind, text);
    } catch (...) {
    }
    if (choice) {
      // Answered as a click would, once the loop has drawn the dialog.
      struct Click {
        GtkWidget* dialog;
        int response;
      };
      auto* click = new Click{GTK_WIDGET(g_object_ref(dialog)), *choice ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL};
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer p) -> gboolean {
            auto* c = static_cast<Click*>(p);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (gtk_widget_get_visible(c->dialog)) gtk_dialog_response(GTK_DIALOG(c->dialog), c->response);
            G_GNUC_END_IGNORE_DEPRECATIONS
            return G_SOURCE_REMOVE;
          },
          click,
          [](gpointer p) {
            auto* c = static_cast<Click*>(p);
            g_object_unref(c->dialog);
            delete c;
          });
    }
  }
}

void HostState::connect_dialogs() { g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this); }

}  // namespace glimmora::platform::linux_host
