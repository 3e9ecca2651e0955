#pragma once
// The Linux desktop host: a GtkApplication with one GtkApplicationWindow
// ("main") holding a WebKitWebView, the embedded launcher served from the
// glimmora:// scheme under its content security policy, the page bridge, the
// menu bar, native dialogs and the system opener for outside links.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatcher.hpp"
#include "platform/host.hpp"
#include "platform/linux/failure_dialog.hpp"

namespace glimmora::platform::linux_host {

struct HostConfig {
  std::string application_id = "com.brevaro.pelagodrama";
  std::string title = "Glimmora";
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 700;
  // Start address: the embedded launcher, or in a development build the
  // development server.
  bool development = false;
  std::string development_url = "http://localhost:1420/";
  // Origins whose frames may call commands (besides the embedded origin).
  std::string backend_origin = "http://127.0.0.1:5679";
};

struct HostCallbacks {
  // Main thread, once, after the window "main" exists and the launcher page
  // load has started. Returns an error text to end the process
  // ("Failed to setup app: error encountered during setup hook: <text>").
  std::function<std::optional<std::string>()> setup;
  // Main thread: the user asked to close the main window (close button,
  // Close Window item, SIGTERM/SIGINT). The window then closes.
  std::function<void()> close_requested;
  // Main thread: the application is asked to exit, and when it exits.
  std::function<void()> exit_requested;
  std::function<void()> exit;
  // Main thread: a custom menu item was activated.
  std::function<void(const std::string& id)> menu_event;
  // Resolves a request on the glimmora-media:// scheme (path part, still
  // percent-encoded as in the address)
  // to a file that may be served, or none (404). The path comes from any page:
  // it may hold ".." segments or name any file, so check it.
  std::function<std::optional<std::filesystem::path>(const std::string& path)> resolve_media;

  // Optional. Main thread: after a set-up failure has been printed, the
  // texts of the native dialog shown before the process ends; without it
  // (test programs) the process ends at once.
  std::function<FailureDialogText(const std::string& failure)> setup_failure_dialog;

  // Optional. Main thread: a page finished loading in the window (its address).
  std::function<void(const std::string& uri)> page_loaded;
  // Optional. Main thread: another launch asked this instance to show its
  // window (the window has been presented).
  std::function<void()> reactivated;
  // Optional. Main thread: a native dialog ("alert" or "confirm") with this
  // text is on screen. Returning a value answers it as the user would (true:
  // OK); test programs use this, the shell leaves it empty.
  std::function<std::optional<bool>(const std::string& kind, const std::string& text)> dialog_shown;
};

class LinuxHost final : public Host {
 public:
  LinuxHost(HostConfig config, bridge::Dispatcher& dispatcher, HostCallbacks callbacks);
  ~LinuxHost() override;

  // Runs the GTK application until it exits; returns the exit status. A
  // second instance forwards to the first (raising its window) and returns 0;
  // without a session bus a lock file in the runtime directory stands in and
  // the second instance just returns 0. With GLIMMORA_TRACE_STARTUP=1 the
  // first finished page load prints "[startup] load-finished
  // monotonic_us=<CLOCK_MONOTONIC in µs> uri=<address>" on standard error.
  int run(int argc, char** argv);

  // Host
  void post_to_main(std::function<void()> fn) override;
  void emit(const std::string& event, const OrderedJson& payload) override;
  Result<void> set_menu(const menu::MenuBar& bar) override;
  void eval_in_main_window(const std::string& script) override;
  void request_exit() override;

  // Closes the window "main" as its close button does (close request, then
  // exit when no window is left). Main thread.
  void close_main_window();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimmora::platform::linux_host
