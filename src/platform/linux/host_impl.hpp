#pragma once
// Internal to the Linux host: the state shared by its source files (window,
// web view, schemes, bridge, menu, dialogs, navigation). Only files under
// platform/linux include this; it pulls in GTK and WebKit.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/linux_host.hpp"

namespace glimmora::platform::linux_host {

inline constexpr const char* kAssetScheme = "glimmora";
inline constexpr const char* kMediaScheme = "glimmora-media";
inline constexpr const char* kSchemeHost = "localhost";
inline constexpr const char* kStartPage = "glimmora://localhost/index.html";

// Runs a delegate call inside GTK's C frames, where an exception must not
// pass; a failure is logged.
void guarded(const char* what, const std::function<void()>& fn);

// The host's state. LinuxHost::Impl (private to the class) is this struct.
struct HostState {
  explicit HostState(HostConfig c) : config(std::move(c)) {}

  HostConfig config;
  HostDelegate* delegate = nullptr;  // set for the length of run()

  g_object_ptr<GtkApplication> app;
  GtkWindow* window = nullptr;  // the window "main"; null before it exists and after it closed
  WebKitWebView* view = nullptr;
  g_object_ptr<WebKitWebContext> context;
  g_object_ptr<WebKitNetworkSession> session;
  g_object_ptr<WebKitUserContentManager> content;
  std::string bridge_world;
  g_object_ptr<GMenu> menubar;          // one long-lived model; set_menu rebuilds its items in place
  std::optional<MenuBar> pending_menu;  // set before the application started
  std::optional<MenuBar> shown_menu;    // what the menu bar shows now

  std::thread::id main_thread;
  int exit_status = 0;
  bool setup_failed = false;
  bool exit_started = false;
  bool load_traced = false;
  bool primary_told = false;      // HostDelegate::primary_started was called
  UniqueFd instance_lock;         // held for the process's life when there is no session bus
  guint signal_sources[2] = {0, 0};

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  std::string start_url() const;

  // linux_host.cpp
  void create_main_window();
  void close_main_window();
  void begin_exit();
  void setup_finished(std::optional<std::string> failure);
  void evaluate(const std::string& script, const char* world);
  void tell_primary();

  // schemes.cpp
  void register_schemes();

  // page_bridge.cpp
  void install_bridge();

  // menu_bar.cpp
  void install_menu_actions();
  Result<void> render_menu(const MenuBar& bar);

  // dialogs.cpp
  void connect_dialogs();
  void show_dialog(DialogKind kind, const std::string& text, std::function<void(bool)> answer);

  // navigation.cpp
  void connect_navigation();

  // window_placement.cpp
  void centre_on_map();
};

// A single-instance lock for machines without a session bus: an flock on a
// file in the runtime directory. Returns the held descriptor, -1 when another
// instance holds it, or -2 when no lock could be taken at all (then the
// caller carries on).
int acquire_instance_lock(const std::string& app_id, std::string& lock_path);

}  // namespace glimmora::platform::linux_host
