#pragma once
// The two directions between the core and the desktop platform.
//
// `Host` is what the core asks of the window toolkit (the Linux host in
// platform/linux implements it; a macOS host would implement the same).
// `HostDelegate` is what the host asks of the core: the lifecycle steps and
// every decision about page content. The host is built first and knows
// nothing of the core; the core is then built around the host, and the host
// runs with the delegate. Nothing here includes a toolkit header or a
// subsystem.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/menu_model.hpp"

namespace glimmora::platform {

enum class DialogKind { Alert, Confirm };

class Host {
 public:
  virtual ~Host() = default;

  // Runs `fn` on the main (event-loop) thread. Callable from any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Sends an event with a JSON payload to the page the window shows.
  virtual void emit(const std::string& event, const OrderedJson& payload) = 0;

  // Replaces the application menu bar. Main thread only.
  virtual Result<void> set_menu(const MenuBar& bar) = 0;

  // Runs a script in the page of the window labelled "main", if it exists.
  virtual void eval_in_main_window(const std::string& script) = 0;

  // Asks the application to exit (as the Quit item does).
  virtual void request_exit() = 0;

  // Shows one native dialog over the window; `answer` gets the choice once
  // (false when it goes away unanswered or there is no window). Main thread.
  // The core decides who may ask and how many wait (page::DialogQueue).
  virtual void show_dialog(DialogKind kind, const std::string& text, std::function<void(bool)> answer) {
    (void)kind;
    (void)text;
    auto reply = std::move(answer);
    if (reply) reply(false);
  }

  // Loads the start page (the launcher) into the window again. Main thread.
  virtual void load_start_page() {}
};

// One page call waiting for its answer: exactly one of the two, on the main
// thread. Dropping it unanswered rejects the call.
class PageReply {
 public:
  virtual ~PageReply() = default;
  // `json` is the reply's JSON text.
  virtual void resolve(const std::string& json) = 0;
  virtual void reject(const std::string& text) = 0;
};

// The two scripts every frame gets at document start: the page's own world
// (window.glimmora) and the bridge's isolated world, which alone reaches
// the message handler named `handler` in the script world `world`.
struct PageScripts {
  std::string main_world;
  std::string isolated_world;
  std::string world;
  std::string handler;
};

enum class Navigation {
  Load,   // let the web view load it
  Leave,  // the window does not go there (the core may have opened it outside)
};

struct NavigationRequest {
  std::string url;
  // Target "_blank", window.open, or a link clicked with Ctrl, Shift or the
  // middle button.
  bool new_window = false;
  // WebKit's own judgement: the navigation follows a real user action.
  bool user_gesture = false;
};

enum class WebProcessEnd { Crashed, ExceededMemoryLimit, TerminatedByApi };

// The texts of the native dialog shown when set-up fails.
struct FailureDialogText {
  std::string title;
  std::string heading;
  std::string body;
  std::string button;
};

// Called once when set-up is over: with none when it succeeded, with the
// error text that ends the process otherwise. Callable from any thread, also
// from inside `HostDelegate::setup` itself.
using SetupDone = std::function<void(std::optional<std::string> failure)>;

class HostDelegate {
 public:
  virtual ~HostDelegate() = default;

  // Main thread, once, as soon as this process is known to be the only
  // running instance, before the window exists: work that can run beside the
  // window's start-up begins here. A launch that hands over to a running
  // instance never gets it.
  virtual void primary_started() {}
  // Main thread, once, after the window "main" exists and the start page
  // load has begun. A failure ends the process with "Failed to setup app:
  // error encountered during setup hook: <text>" and status 1.
  virtual void setup(SetupDone done) = 0;
  // Main thread: after a set-up failure has been printed, the texts of the
  // native dialog shown before the process ends; none (test programs) ends
  // the process at once.
  virtual std::optional<FailureDialogText> setup_failure_dialog(const std::string& failure) {
    (void)failure;
    return std::nullopt;
  }
  // Main thread: the user asked to close the main window (close button,
  // Close Window item, SIGTERM/SIGINT). The window then closes.
  virtual void close_requested() = 0;
  // Main thread: the application is asked to exit, and when it exits.
  virtual void exit_requested() = 0;
  virtual void exit() = 0;
  // Main thread: a custom menu item was activated.
  virtual void menu_event(const std::string& id) = 0;
  // Main thread: a page finished loading in the window (its address).
  virtual void page_loaded(const std::string& uri) { (void)uri; }
  // Main thread: another launch asked this instance to show its window (it
  // has been presented).
  virtual void reactivated() {}

  // Pages. All main thread.
  virtual PageScripts page_scripts() = 0;
  // One message posted by the isolated world's script (its text as posted).
  virtual void page_message(std::string_view text, std::shared_ptr<PageReply> reply) = 0;
  virtual Navigation navigation(const NavigationRequest& request) = 0;
  // A page reached WebKit's own alert or confirm without the bridge (a frame
  // it could not serve). The host answers it at once with "no" and shows
  // nothing; the core notes it.
  virtual void unserved_dialog(DialogKind kind) { (void)kind; }
  // Whether a page of this origin may read the media scheme's bytes (CORS).
  virtual bool may_read_media(std::string_view origin) = 0;
  // Resolves a request on the glimmora-media:// scheme (path part, still
  // percent-encoded as in the address) to a file that may be served, or none
  // (404). The path comes from any page: it may hold ".." or name any file.
  virtual std::optional<std::filesystem::path> resolve_media(const std::string& path) = 0;
  // The web process ended; the core logs it and says whether to show the
  // start page again.
  virtual bool web_process_ended(WebProcessEnd why) = 0;
};

// The system utility that opens folders and web addresses ("xdg-open" on
// Linux, "open" on macOS), found through the executable search path.
const char* opener_program();

// Hands a folder or address to that utility, not waited for (the finished
// child is reaped in the background).
Result<void> open_with_system(const std::string& target);

}  // namespace glimmora::platform
