#pragma once
// Start-up and shutdown steps of the shell, independent of the window toolkit
// so they can be driven by tests with a stand-in host.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "core/json.hpp"
#include "core/shell_context.hpp"

namespace glimmora::auth {
class CredentialStore;
}

namespace glimmora::app {

// The last "backend://exited" payload since the latest launch began. Main
// thread only. The event goes to whatever page the window shows when the
// child ends; a page that loads later (the launcher can, as the first launch
// runs beside the window) is told it when it has loaded.
class KeptExit {
 public:
  void record(OrderedJson payload) { payload_ = std::move(payload); }
  void clear() { payload_.reset(); }
  const std::optional<OrderedJson>& payload() const { return payload_; }

 private:
  std::optional<OrderedJson> payload_;
};

struct SetupInputs {
  // Where the media engines keep their caches; none when it cannot be
  // determined (the engines then stay uninitialised).
  std::optional<std::filesystem::path> app_cache_dir;
  std::shared_ptr<auth::CredentialStore> credentials;
  // Where the launches keep the backend's last exit; none keeps nothing.
  std::shared_ptr<KeptExit> kept_exit;
};

// The outcome of set-up: none, or the error text that ends the process.
using SetupDone = std::function<void(std::optional<std::string> failure)>;

// The first launch on the set-up thread: source discovery and checks, the
// sidecar, the log buffer and supervisor contents, spawn_servers (port
// clearing, snapshot, prompt key, children), registration of the supervisor
// and the media engines. It runs beside the window's start-up, so the main
// thread stays free to build and paint the window and to handle signals.
// A failure discards the contents (terminating any child already started)
// before it is reported.
class FirstLaunch {
 public:
  static std::shared_ptr<FirstLaunch> start(ShellContext& ctx, SetupInputs inputs);

  // Calls `done` once with the outcome: at once on the caller's thread when
  // the launch is over, otherwise on the set-up thread as it ends.
  void on_finished(SetupDone done);
  // Waits for the outcome.
  std::optional<std::string> wait();

  // The application is exiting: a launch still under way registers nothing
  // and discards what it started, which terminates its children. Waits up to
  // `limit` for the launch to be over; false when it is still running then.
  bool stop(std::chrono::milliseconds limit);

  // The outcome of a launch that `stop` cut short.
  static constexpr std::string_view kStoppedText = "set-up stopped: the application is exiting";

 private:
  std::optional<std::string> launch(ShellContext& ctx, const SetupInputs& inputs);
  bool stopping();
  void finish(const std::optional<std::string>& failure);

  std::mutex mutex_;
  std::condition_variable over_;
  std::optional<std::optional<std::string>> outcome_;
  std::vector<SetupDone> waiting_;
  bool stopping_ = false;
};

// The set-up hook's main-thread part, which never waits: the menu in
// Simplified Chinese, then `done` once the first launch is over, and on
// success the "launcher://spawned" event. A menu failure is reported once the
// launch is over, so no child is left starting behind the exit.
void finish_setup(ShellContext& ctx, const std::shared_ptr<FirstLaunch>& launch, SetupDone done);

// The whole hook for a caller that needs the outcome before it goes on:
// starts the first launch, installs the menu and waits.
std::optional<std::string> run_setup_hook(ShellContext& ctx, const SetupInputs& inputs);

// Window close request: terminate the children (the window then closes).
void on_close_requested(ShellContext& ctx);
// Exit requested, and the exit itself: the same termination, logged each time.
void on_exit_event(ShellContext& ctx);

// Registers every command of the command surface; fails naming a command
// registered twice.
Result<void> register_all_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx,
                                   const std::shared_ptr<auth::CredentialStore>& credentials);

}  // namespace glimmora::app
