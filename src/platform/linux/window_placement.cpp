// Centring the window "main". GTK 4 has no way to place a window: on Wayland
// the compositor decides (and centres new windows itself); on X11 the window
// is moved once, when it is first mapped. libX11 is already loaded by GDK's
// X11 backend; its XMoveWindow is looked up at run time so the shell does not
// link X11 itself.
#include <dlfcn.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>

#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using MoveWindow = int (*)(Display*, Window, int, int);
using Flush = int (*)(Display*);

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
  gtk_window_get_default_size(GTK_WINDOW(widget), &width, &height);
  width = std::max(width, gdk_surface_get_width(surface));
  height = std::max(height, gdk_surface_get_height(surface));
  int scale = gdk_surface_get_scale_factor(surface);
  int x = area.x + std::max(0, (area.width - width) / 2);
  int y = area.y + std::max(0, (area.height - height) / 2);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  move(xdisplay, gdk_x11_surface_get_xid(surface), x * scale, y * scale);
  if (flush) flush(xdisplay);
}

}  // namespace

void HostState::centre_on_map() {
  g_signal_connect_after(window, "map", G_CALLBACK(on_first_map), nullptr);
}

}  // namespace glimmora::platform::linux_host
