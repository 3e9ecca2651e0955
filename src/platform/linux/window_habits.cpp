// The window's desktop habits; see window_habits.hpp.
#include "platform/linux/window_habits.hpp"

#include <gdk/x11/gdkx.h>

#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/version.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/window_state.hpp"

namespace glimmora::platform::linux_host {
namespace {

namespace fs = std::filesystem;

// Per window: what was restored, the zoom levels chosen since, and whether
// the state has been written back.
struct Habits {
  WindowHabits config;
  WindowState state;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool saved = false;
  X11MoveWatch moves;
};

bool normal_state(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return false;
  auto state = gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
  return !(state & (GDK_TOPLEVEL_STATE_MAXIMIZED | GDK_TOPLEVEL_STATE_FULLSCREEN | GDK_TOPLEVEL_STATE_TILED |
                    GDK_TOPLEVEL_STATE_MINIMIZED));
}

// After each relayout of the window (GTK has allocated it by then): while the
// window is neither maximised nor full screen, its size is the one to come
// back to.
void on_layout(GdkSurface*, int, int, gpointer data) {
  auto& h = *static_cast<Habits*>(data);
  if (!h.window || !normal_state(h.window)) return;
  int w = gtk_widget_get_width(GTK_WIDGET(h.window));
  int hgt = gtk_widget_get_height(GTK_WIDGET(h.window));
  if (w > 0 && hgt > 0) {
    h.state.width = w;
    h.state.height = hgt;
  }
}

// The place is taken while the window is shown and framed: once it is being
// closed, the window manager takes its frame away (and the window lands at
// its inner corner), and reading the place then would keep a wrong one.
void note_place(gpointer data) {
  auto& h = *static_cast<Habits*>(data);
  if (!h.window || !gtk_widget_get_mapped(GTK_WIDGET(h.window)) || !normal_state(h.window)) return;
  if (auto pos = x11_window_position(h.window)) {
    h.state.x = pos->first;
    h.state.y = pos->second;
  }
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto& h = *static_cast<Habits*>(data);
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget)))
    g_signal_connect_after(surface, "layout", G_CALLBACK(on_layout), data);
  h.moves = x11_watch_moves(h.window, note_place, data);
}

std::vector<Rect> monitor_areas(GdkDisplay* display) {
  std::vector<Rect> areas;
  if (!display) return areas;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    g_object_ptr<GdkMonitor> monitor{GDK_MONITOR(g_list_model_get_item(monitors, i))};
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor.get(), &g);
    areas.push_back({g.x, g.y, g.width, g.height});
  }
  return areas;
}

std::optional<WindowState> read_state(const fs::path& file) {
  g_str_ptr text;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), text.out(), &size, nullptr)) return std::nullopt;
  std::string body(text.get(), size);
  auto state = parse_window_state(body);
  if (!state) log::warn(log::kApp, "[window] ignoring unreadable " + file.string());
  return state;
}

// Written beside the file and renamed over it, so a crash never leaves half a file.
void write_state(const fs::path& file, const WindowState& state) {
  std::error_code ec;
  paths::create_dirs(file.parent_path(), ec);
  auto text = serialize_window_state(state);
  g_error_ptr error;
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0666, error.out())) {
    log::warn(log::kApp, "[window] could not keep the window state in " + file.string() + ": " +
                             (error ? error->message : "unknown error"));
  }
}

void save_state(Habits& h) {
  if (h.saved || !h.config.state_file) return;
  h.saved = true;
  WindowState& s = h.state;
  s.maximized = gtk_window_is_maximized(h.window);
  s.fullscreen = gtk_window_is_fullscreen(h.window);
  // The size is the last one the window had while normal (on_layout), the
  // place the last one it had while shown (note_place).
  note_place(&h);
  write_state(*h.config.state_file, s);
}

void on_unrealize(GtkWidget*, gpointer data) {
  auto& h = *static_cast<Habits*>(data);
  x11_unwatch_moves(h.moves);
  save_state(h);
}

void on_first_map(GtkWidget* widget, gpointer data) {
  auto& h = *static_cast<Habits*>(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
  // Runs after the centring on first map: a kept place wins over the centre.
  if (h.state.x && h.state.y && !h.state.maximized && !h.state.fullscreen)
    x11_move_window(h.window, *h.state.x, *h.state.y);
}

void restore_state(Habits& h) {
  if (!h.config.state_file) return;
  auto saved = read_state(*h.config.state_file);
  if (!saved) return;
  h.state = clamp_to_monitors(*saved, monitor_areas(gtk_widget_get_display(GTK_WIDGET(h.window))), h.config.min_width,
                              h.config.min_height);
  if (h.state.width > 0 && h.state.height > 0) gtk_window_set_default_size(h.window, h.state.width, h.state.height);
  if (h.state.maximized) gtk_window_maximize(h.window);
  if (h.state.fullscreen) gtk_window_fullscreen(h.window);
  g_signal_connect_after(h.window, "map", G_CALLBACK(on_first_map), &h);
}

// Zoom: each origin keeps its own level; a new page gets its origin's.
void apply_zoom(Habits& h) {
  const char* uri = webkit_web_view_get_uri(h.view);
  auto origin = zoom_origin(uri ? uri : "");
  double level = 1.0;
  if (auto it = h.state.zoom.find(origin); it != h.state.zoom.end()) level = it->second;
  if (webkit_web_view_get_zoom_level(h.view) != level) webkit_web_view_set_zoom_level(h.view, level);
  log::debug(log::kApp, "[window] zoom " + std::to_string(level) + " for " + origin);
}

void change_zoom(Habits& h, int direction) {
  double level = zoom_step(webkit_web_view_get_zoom_level(h.view), direction);
  webkit_web_view_set_zoom_level(h.view, level);
  const char* uri = webkit_web_view_get_uri(h.view);
  auto origin = zoom_origin(uri ? uri : "");
  if (origin.empty()) return;
  if (level == 1.0) {
    h.state.zoom.erase(origin);
  } else {
    h.state.zoom[origin] = level;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) apply_zoom(*static_cast<Habits*>(data));
}

enum class Shortcut { Nothing, Reload, ZoomIn, ZoomOut, ZoomReset, FullScreen, WebInspector, GtkInspector };

Shortcut classify(guint keyval, GdkModifierType state) {
  const auto mods = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const bool ctrl_any_shift = (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  const bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const guint key = gdk_keyval_to_lower(keyval);
  if (mods == 0 && key == GDK_KEY_F5) return Shortcut::Reload;
  if (mods == 0 && key == GDK_KEY_F11) return Shortcut::FullScreen;
  if (ctrl && key == GDK_KEY_r) return Shortcut::Reload;
  // Ctrl+plus is Ctrl+Shift+= on most layouts, so Shift may be held.
  if (ctrl_any_shift && (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add)) return Shortcut::ZoomIn;
  if (ctrl_any_shift && (key == GDK_KEY_minus || key == GDK_KEY_underscore || key == GDK_KEY_KP_Subtract))
    return Shortcut::ZoomOut;
  if (ctrl && (key == GDK_KEY_0 || key == GDK_KEY_KP_0)) return Shortcut::ZoomReset;
  if (ctrl_shift && key == GDK_KEY_i) return Shortcut::WebInspector;
  if (ctrl_shift && key == GDK_KEY_d) return Shortcut::GtkInspector;
  return Shortcut::Nothing;
}

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  auto& h = *static_cast<Habits*>(data);
  switch (classify(keyval, state)) {
    case Shortcut::Nothing:
      return FALSE;
    case Shortcut::Reload:
      // In the launcher this starts its flow again.
      log::debug(log::kApp, "[window] reload");
      webkit_web_view_reload(h.view);
      return TRUE;
    case Shortcut::ZoomIn:
      change_zoom(h, +1);
      return TRUE;
    case Shortcut::ZoomOut:
      change_zoom(h, -1);
      return TRUE;
    case Shortcut::ZoomReset:
      change_zoom(h, 0);
      return TRUE;
    case Shortcut::FullScreen:
      if (gtk_window_is_fullscreen(h.window)) {
        gtk_window_unfullscreen(h.window);
      } else {
        gtk_window_fullscreen(h.window);
      }
      return TRUE;
    case Shortcut::WebInspector:
      if (h.config.development) webkit_web_inspector_show(webkit_web_view_get_inspector(h.view));
      return TRUE;  // release builds: swallowed, so GTK's own inspector key cannot open either
    case Shortcut::GtkInspector:
      return !h.config.development;
  }
  return FALSE;
}

// Release builds: the context menu offers editing only.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) {
  auto& h = *static_cast<Habits*>(data);
  if (h.config.development) return FALSE;  // everything, Inspect Element included
  std::vector<WebKitContextMenuItem*> drop;
  bool editing_left = false;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      editing_left = true;
    } else {
      drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  log::debug(log::kApp,
             "[window] context menu with " + std::to_string(webkit_context_menu_get_n_items(menu)) + " items");
  return editing_left ? FALSE : TRUE;  // TRUE: nothing to offer, no menu
}

}  // namespace

void prepare_desktop_identity(const WindowHabits& habits) {
  g_set_prgname(habits.app_id.c_str());
  g_set_application_name("Glimmora");
  if (habits.development) return;
  // Release builds: no GTK inspector, also not through GTK_DEBUG=interactive.
  if (const char* debug = g_getenv("GTK_DEBUG")) {
    std::string kept;
    gchar** parts = g_strsplit_set(debug, ",: ", -1);
    for (gchar** p = parts; *p; ++p) {
      if (**p == '\0' || std::string_view(*p) == "interactive") continue;
      if (!kept.empty()) kept += ',';
      kept += *p;
    }
    g_strfreev(parts);
    if (kept.empty()) {
      g_unsetenv("GTK_DEBUG");
    } else {
      g_setenv("GTK_DEBUG", kept.c_str(), TRUE);
    }
  }
}

void install_app_icon(const WindowHabits& habits) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_program_class(display, habits.app_id.c_str());
  // The installed tree's icons, wherever the tree was put (also the build
  // tree, which mirrors that layout).
  if (auto exe = paths::executable_path()) {
    std::error_code ec;
    auto icons = fs::weakly_canonical(*exe, ec).parent_path().parent_path() / "share" / "icons";
    if (fs::is_directory(icons, ec))
      gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons.c_str());
  }
  gtk_window_set_default_icon_name(habits.app_id.c_str());
}

void install_window_habits(GtkWindow* window, WebKitWebView* view, const WindowHabits& habits) {
  auto* h = new Habits{habits, {}, window, view, false};
  g_object_set_data_full(G_OBJECT(window), "glimmora-window-habits", h,
                         [](gpointer p) { delete static_cast<Habits*>(p); });

  // The first paint is the launcher's own colour, not the toolkit's grey.
  GdkRGBA background;
  if (gdk_rgba_parse(&background, habits.background)) webkit_web_view_set_background_color(view, &background);
  // Until the web process draws its first frame, GTK paints the widget's own
  // background: the same colour, not the theme's grey.
  g_object_ptr<GtkCssProvider> css{gtk_css_provider_new()};
  std::string rule = std::string(".glimmora-page-background { background-color: ") + habits.background + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(view)), GTK_STYLE_PROVIDER(css.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_css_class(GTK_WIDGET(view), "glimmora-page-background");

  gtk_window_set_icon_name(window, habits.app_id.c_str());
  // Pages learn the application's own version from the user agent
  // ("... Glimmora/<version>"); the launcher's badge shows it.
  webkit_settings_set_user_agent_with_application_details(webkit_web_view_get_settings(view), "Glimmora",
                                                          app_version());
  restore_state(*h);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), h);
  g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), h);

  GtkEventController* keys = gtk_event_controller_key_new();
  // Capture phase: before the web view, which would otherwise take the keys.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), h);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), h);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), h);
}

}  // namespace glimmora::platform::linux_host
