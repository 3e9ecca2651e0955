/* The baseline of bench/startup.sh: the least a GTK 4 + WebKitGTK program
 * needs to show a page in a 1440x900 window. It prints the monotonic clock at
 * the first load-finished, in the same form as the shell's
 * GLIMMORA_TRACE_STARTUP line.
 *
 *   minimal_webview URI
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit/webkit.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  static gboolean traced = FALSE;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || traced) return;
  traced = TRUE;
  fprintf(stderr, "[startup] load-finished monotonic_us=%lld uri=%s\n", (long long)g_get_monotonic_time(),
          webkit_web_view_get_uri(view));
  fflush(stderr);
}

static gboolean on_close(GtkWindow *window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
  return FALSE;
}

static gboolean on_term(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s URI\n", argv[0]);
    return 2;
  }
  gtk_init();
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  GtkWidget *window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close), loop);
  g_unix_signal_add(15, on_term, loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}
