#pragma once
// The Linux desktop host: a GtkApplication with one GtkApplicationWindow
// ("main") holding a WebKitWebView, the embedded launcher served from the
// glimmora:// scheme under its content security policy, the page bridge's
// plumbing, the menu bar, native dialogs and the media scheme. Every decision
// about page content is the delegate's; this side only wires WebKit to it.
#include <functional>
#include <memory>
#include <string>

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
  // Web processes that grow beyond this are ended (then the launcher is
  // shown again) rather than taking the machine's memory.
  unsigned web_memory_limit_mb = 3072;
  // How often a web process measures itself against that limit. WebKit's
  // 30 s would let a runaway page allocate tens of GiB between two checks.
  double web_memory_poll_seconds = 1;
};

class LinuxHost final : public Host {
 public:
  explicit LinuxHost(HostConfig config);
  ~LinuxHost() override;

  // Runs the GTK application with `delegate` until it exits; returns the exit
  // status. A second instance forwards to the first (raising its window) and
  // returns 0; without a session bus a lock file in the runtime directory
  // stands in and the second instance just returns 0. With
  // GLIMMORA_TRACE_STARTUP=1 the start of set-up, the first finished page
  // load and that page's first navigation are traced (core/startup_trace).
  int run(int argc, char** argv, HostDelegate& delegate);

  // Host
  void post_to_main(std::function<void()> fn) override;
  void emit(const std::string& event, const OrderedJson& payload) override;
  Result<void> set_menu(const MenuBar& bar) override;
  void eval_in_main_window(const std::string& script) override;
  void request_exit() override;
  void show_dialog(DialogKind kind, const std::string& text, std::function<void(bool)> answer) override;
  void load_start_page() override;

  // Closes the window "main" as its close button does (close request, then
  // exit when no window is left). Main thread.
  void close_main_window();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimmora::platform::linux_host
