#pragma once
// Start-up and shutdown steps of the shell, independent of the window toolkit
// so they can be driven by tests with a stand-in host.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatcher.hpp"
#include "core/shell_context.hpp"

namespace glimmora::auth {
class CredentialStore;
}

namespace glimmora::app {

struct SetupInputs {
  // Where the media engines keep their caches; none when it cannot be
  // determined (the engines then stay uninitialised).
  std::optional<std::filesystem::path> app_cache_dir;
  std::shared_ptr<auth::CredentialStore> credentials;
};

// The set-up hook: discovery and checks, sidecar, menu, first launch,
// registration of the supervisor, media engines, the start-up event.
// Returns the error text that ends the process, or none.
std::optional<std::string> run_setup_hook(ShellContext& ctx, const SetupInputs& inputs);

// Window close request: terminate the children (the window then closes).
void on_close_requested(ShellContext& ctx);
// Exit requested, and the exit itself: the same termination, logged each time.
void on_exit_event(ShellContext& ctx);

// Registers every command of the command surface.
void register_all_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx,
                           std::shared_ptr<auth::CredentialStore> credentials);

}  // namespace glimmora::app
