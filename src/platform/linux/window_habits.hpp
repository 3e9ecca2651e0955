#pragma once
// What a desktop user expects of the window beyond showing pages: the
// application's identity (program name and X11 class equal to the
// application id, its icon), the launcher's background colour before the
// first paint, size/position/maximised/full-screen kept across starts, the
// reload, zoom, full-screen shortcuts, and the inspector and context menu by
// build type. The host calls these at three moments and owns nothing else
// of them.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <optional>
#include <string>

#ifndef GLIMMORA_LAUNCHER_BACKGROUND_HEX
#error "GLIMMORA_LAUNCHER_BACKGROUND_HEX is the launcher's --bg colour without its '#' (a build setting)"
#endif

namespace glimmora::platform::linux_host {

struct WindowHabits {
  std::string app_id;
  bool development = false;         // inspector and the full context menu
  const char* background = "#" GLIMMORA_LAUNCHER_BACKGROUND_HEX;  // --bg of ui/launcher.css
  int min_width = 0;
  int min_height = 0;
  // "window-state.json" in the per-user configuration folder; none: nothing
  // is restored or kept.
  std::optional<std::filesystem::path> state_file;
};

// Before GTK starts: the program name (Wayland app id, X11 WM_CLASS) becomes
// the application id; in release builds GTK's interactive debugging is off.
void prepare_desktop_identity(const WindowHabits& habits);

// Once the display is open (application start-up): the icon theme also
// searches the installed tree's icons (<exe>/../share/icons) and every
// window gets the application's icon.
void install_app_icon(const WindowHabits& habits);

// The window and its view exist, nothing is loaded or shown yet: background,
// saved geometry, shortcuts, zoom per origin, inspector and context menu.
// The state is written back (atomically) when the window goes away.
void install_window_habits(GtkWindow* window, WebKitWebView* view, const WindowHabits& habits);

// X11 only (window_placement.cpp): the window's place on the screen, and
// moving it there; false / none elsewhere.
std::optional<std::pair<int, int>> x11_window_position(GtkWindow* window);
bool x11_move_window(GtkWindow* window, int x, int y);

// X11 only: moved(data) runs for each configure notice of the realized
// window (it was moved or resized); dropped with x11_unwatch_moves before
// the window is unrealized.
struct X11MoveWatch {
  GdkDisplay* display = nullptr;
  gulong handler = 0;
};
X11MoveWatch x11_watch_moves(GtkWindow* window, void (*moved)(gpointer), gpointer data);
void x11_unwatch_moves(X11MoveWatch& watch);

}  // namespace glimmora::platform::linux_host
