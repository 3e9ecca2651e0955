#pragma once
// What the core asks of the desktop platform. The Linux host (GTK 4 +
// WebKitGTK) implements it in platform/linux; a macOS host would implement the
// same interface. Nothing here includes a toolkit header.
#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "menu/menu_model.hpp"

namespace glimmora::platform {

class Host {
 public:
  virtual ~Host() = default;

  // Runs `fn` on the main (event-loop) thread. Callable from any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Sends an event with a JSON payload to every page the window shows.
  virtual void emit(const std::string& event, const OrderedJson& payload) = 0;

  // Replaces the application menu bar. Main thread only.
  virtual Result<void> set_menu(const menu::MenuBar& bar) = 0;

  // Runs a script in the page of the window labelled "main", if it exists.
  virtual void eval_in_main_window(const std::string& script) = 0;

  // Asks the application to exit (as the Quit item does).
  virtual void request_exit() = 0;
};

// The system utility that opens folders and web addresses ("xdg-open" on
// Linux, "open" on macOS), found through the executable search path.
const char* opener_program();

// Hands a folder or address to that utility, not waited for (the finished
// child is reaped in the background).
Result<void> open_with_system(const std::string& target);

}  // namespace glimmora::platform
