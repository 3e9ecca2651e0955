// Native dialogs for pages. The bridge script routes window.alert (which
// returns at once) and window.confirm (a promise of the choice) to the core,
// which decides who may ask and queues them; this file only draws one dialog
// when asked and answers WebKit's own path with "no".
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
  // Pages reach alert and confirm through the bridge, which knows the
  // frame; this path is taken only by what bypassed it (a frame the bridge
  // did not reach, a function taken from another frame). Nothing is shown:
  // WebKit gets "no" at once, so no frame can open windows here.
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      guarded("dialog handler", [&] { s.delegate->unserved_dialog(DialogKind::Alert); });
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      guarded("dialog handler", [&] { s.delegate->unserved_dialog(DialogKind::Confirm); });
      return TRUE;
    default:
      return FALSE;  // prompt and before-unload: WebKit's own dialogs
  }
}

}  // namespace

void HostState::show_dialog(DialogKind kind, const std::string& text, std::function<void(bool)> answer) {
  bool confirm = kind == DialogKind::Confirm;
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
}

void HostState::connect_dialogs() { g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this); }

}  // namespace glimmora::platform::linux_host
