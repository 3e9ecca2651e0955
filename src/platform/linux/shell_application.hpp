// The shell's GtkApplication. Its start-up calls a hook before GTK's own
// start-up (display, theme, settings) runs, so the instance that owns the
// name on the session bus can begin its set-up that much earlier.
#pragma once

#include <gtk/gtk.h>

namespace glimmora::platform::linux_host {

using StartupHook = void (*)(GApplication* app, gpointer data);

// Like gtk_application_new (a null or invalid id allowed as there); `hook`
// runs at the start of each "startup" emission, i.e. once, in the primary
// instance only.
GtkApplication* shell_application_new(const char* id, GApplicationFlags flags, StartupHook hook, gpointer data);

}  // namespace glimmora::platform::linux_host
