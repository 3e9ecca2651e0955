#pragma once
// The native dialog shown when set-up fails, before the process ends, so a
// user who started the app from the desktop learns why it did not open.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/host.hpp"

namespace glimmora::platform::linux_host {

using platform::FailureDialogText;

// Shows the dialog (the main window, if any, is hidden first); `done` runs on
// the main thread once it is dismissed (button, Escape or closing it).
void show_failure_dialog(GtkApplication* app, GtkWindow* main_window, const FailureDialogText& text,
                         std::function<void()> done);

}  // namespace glimmora::platform::linux_host
