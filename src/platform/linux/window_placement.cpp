// Centring the window "main". GTK 4 has no way to place a window: on Wayland
// the compositor decides (and centres new windows itself); on X11 the window
// is moved once, when it is first mapped. libX11 is already loaded by GDK's
// X11 backend; its XMoveWindow is looked up at run time so the shell does not
// link X11 itself.
#include <dlfcn.h>
#include <gdk/x11/gdkx.h>

#include <X11/Xatom.h>

#include <algorithm>

#include "platform/linux/host_impl.hpp"
#include "platform/linux/window_habits.hpp"

namespace glimmora::platform::linux_host {
namespace {

using MoveWindow = int (*)(Display*, Window, int, int);
using Flush = int (*)(Display*);
using TranslateCoordinates = int (*)(Display*, Window, Window, int, int, int*, int*, Window*);
using DefaultRootWindow = Window (*)(Display*);
using GetWindowProperty = int (*)(Display*, Window, Atom, long, long, int, Atom, Atom*, int*, unsigned long*,
                                  unsigned long*, unsigned char**);
using Free = int (*)(void*);

// RTLD_DEFAULT searches the libraries already loaded into the process, so this yields null when
// libX11 is absent; every caller checks the pointer before use.
template <typename F>
F x11(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The X11 surface of a realized window, or null (Wayland, not realized).
GdkSurface* x11_surface(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_DISPLAY(gdk_surface_get_display(surface))) return nullptr;
  return surface;
}

// Disconnects itself first, so a later hide and show does not centre the window again.
void on_first_map(GtkWidget* widget, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), nullptr);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (!surface) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  auto move = reinterpret_cast<MoveWindow>(dlsym(RTLD_DEFAULT, "XMoveWindow"));
  auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "XFlush"));
  if (!move) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0;
  int height = 0;
  // The larger of the default size and the surface's current size is centred, whichever GTK has
  // settled on by now.
  gtk_window_get_default_size(GTK_WINDOW(widget), &width, &height);
  width = std::max(width, gdk_surface_get_width(surface));
  height = std::max(height, gdk_surface_get_height(surface));
  int scale = gdk_surface_get_scale_factor(surface);
  // A window bigger than the monitor gets offset 0, i.e. the monitor's corner; a 1200-wide window
  // on a 1920-wide monitor at x 0 gets x 360.
  int x = area.x + std::max(0, (area.width - width) / 2);
  int y = area.y + std::max(0, (area.height - height) / 2);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // GDK's logical coordinates are converted to X11 units by the scale factor: at scale 2 the x of
  // 360 is sent as 720.
  move(xdisplay, gdk_x11_surface_get_xid(surface), x * scale, y * scale);
  // Flushing sends the request at once instead of leaving it queued in Xlib.
  if (flush) flush(xdisplay);
}

}  // namespace

std::optional<std::pair<int, int>> x11_window_position(GtkWindow* window) {
  GdkSurface* surface = x11_surface(window);
  auto translate = x11<TranslateCoordinates>("XTranslateCoordinates");
  auto root_of = x11<DefaultRootWindow>("XDefaultRootWindow");
  if (!surface || !translate || !root_of) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  Window xid = gdk_x11_surface_get_xid(surface);
  int x = 0;
  int y = 0;
  Window child = 0;
  // Translating the window's own (0,0) into root coordinates gives its absolute place, whatever
  // parent the window manager reparented it into.
  if (!translate(xdisplay, xid, root_of(xdisplay), 0, 0, &x, &y, &child)) return std::nullopt;
  // A window manager's frame lies around the window; moving places the
  // frame's corner, so the frame is what is kept (no drift across starts).
  auto get_property = x11<GetWindowProperty>("XGetWindowProperty");
  auto free_data = x11<Free>("XFree");
  Atom extents = gdk_x11_get_xatom_by_name_for_display(gdk_surface_get_display(surface), "_NET_FRAME_EXTENTS");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (get_property && free_data &&
      get_property(xdisplay, xid, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    // Under the _NET_FRAME_EXTENTS convention the four values are left, right, top, bottom, and
    // Xlib hands 32-bit properties back as longs.
    if (format == 32 && count == 4) {
      const auto* v = reinterpret_cast<const long*>(data);
      x -= static_cast<int>(v[0]);
      y -= static_cast<int>(v[2]);
    }
    free_data(data);
  }
  // std::max guards the division; x 1440 at scale 2 gives 720, which x11_move_window multiplies
  // back to 1440.
  int scale = std::max(1, gdk_surface_get_scale_factor(surface));
  return std::pair{x / scale, y / scale};
}

namespace {

// Owned by the signal connection: the destroy notify below deletes it when the handler is
// disconnected.
struct MoveWatch {
  GtkWindow* window;
  void (*moved)(gpointer);
  gpointer data;
};

// Sees every X event of the display; the surface is looked up on each event, so once the window
// has no X11 surface its events are ignored.
gboolean on_xevent(GdkX11Display*, gpointer event, gpointer data) {
  auto* watch = static_cast<MoveWatch*>(data);
  const auto* xevent = static_cast<const XEvent*>(event);
  if (xevent->type != ConfigureNotify) return FALSE;
  GdkSurface* surface = x11_surface(watch->window);
  if (surface && xevent->xconfigure.window == gdk_x11_surface_get_xid(surface)) watch->moved(watch->data);
  return FALSE;  // GDK still handles it
}

}  // namespace

// An empty watch comes back when the window is not realized or not on X11; x11_unwatch_moves
// accepts it.
X11MoveWatch x11_watch_moves(GtkWindow* window, void (*moved)(gpointer), gpointer data) {
  GdkSurface* surface = x11_surface(window);
  if (!surface) return {};
  GdkDisplay* display = gdk_surface_get_display(surface);
  auto* watch = new MoveWatch{window, moved, data};
  gulong handler = g_signal_connect_data(
      display, "xevent", G_CALLBACK(on_xevent), watch,
      [](gpointer p, GClosure*) { delete static_cast<MoveWatch*>(p); }, G_CONNECT_DEFAULT);
  return {display, handler};
}

void x11_unwatch_moves(X11MoveWatch& watch) {
  // Resetting the watch afterwards makes a second call do nothing.
  if (watch.display && watch.handler) g_signal_handler_disconnect(watch.display, watch.handler);
  watch = {};
}

// x and y are in the logical units x11_window_position returns; they are scaled to X11 units here.
bool x11_move_window(GtkWindow* window, int x, int y) {
  GdkSurface* surface = x11_surface(window);
  auto move = x11<MoveWindow>("XMoveWindow");
  auto flush = x11<Flush>("XFlush");
  if (!surface || !move) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  int scale = std::max(1, gdk_surface_get_scale_factor(surface));
  move(xdisplay, gdk_x11_surface_get_xid(surface), x * scale, y * scale);
  if (flush) flush(xdisplay);
  return true;
}

void HostState::centre_on_map() {
  // Connected after the default handler, so the window already has its surface when on_first_map
  // looks it up.
  g_signal_connect_after(window, "map", G_CALLBACK(on_first_map), nullptr);
}

}  // namespace glimmora::platform::linux_host
