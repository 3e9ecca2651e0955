#include "app/lifecycle.hpp"

#include "auth/auth_commands.hpp"
#include "auth/credential_store.hpp"
#include "auth/prompt_ip_cache_key.hpp"
#include "backend/backend_commands.hpp"
#include "backend/log_buffer.hpp"
#include "backend/readiness_commands.hpp"
#include "backend/supervisor.hpp"
#include "core/log.hpp"
#include "media/media_commands.hpp"
#include "menu/app_menu.hpp"
#include "menu/menu_commands.hpp"
#include "platform/host.hpp"
#include "setup/source_discovery.hpp"
#include "shell/shell_commands.hpp"

namespace glimmora::app {

namespace fs = std::filesystem;

namespace {

// Terminates the children under the supervisor lock; a poisoned lock or a
// missing supervisor means there is nothing safe to do.
void terminate_children(ShellContext& ctx, bool exiting) {
  auto supervisor = ctx.state.get<backend::BackendSupervisor>();
  if (!supervisor) return;
  auto guard = supervisor->contents.lock();
  if (!guard) return;
  if (exiting) (*guard)->closing = true;
  backend::kill_servers(**guard);
}

}  // namespace

std::optional<std::string> run_setup_hook(ShellContext& ctx, const SetupInputs& inputs) {
  // 1-2. Source home (found, logged, checked) and sidecar.
  auto source = setup::discover_backend_source();
  if (!source) return source.error().message;
  const auto& home = source->home;
  const auto& sidecar = source->sidecar;

  // 3. Menu in Simplified Chinese until the launcher asks for its language.
  if (ctx.host) {
    if (auto installed = ctx.host->set_menu(menu::build_app_menu("zh-CN")); !installed)
      return installed.error().message;
  }

  // 4. Log buffer and supervisor contents.
  backend::PromptKeySource prompt_key;
  if (inputs.credentials) {
    prompt_key = [store = inputs.credentials] { return auth::prompt_ip_cache_key(*store); };
  }
  backend::SupervisorContents contents(std::make_shared<backend::LogBuffer>(), std::move(prompt_key));

  // 5. First launch. On failure the contents go out of scope here, which
  // terminates any child already started.
  if (auto launched = backend::spawn_servers(contents, home, sidecar); !launched) {
    log::error(log::kApp, "[setup] launch failed: " + launched.error().chain());
    return launched.error().message;
  }

  // 6. Shared state. A second record (never in a normal run) is dropped,
  // and dropping it terminates its children.
  auto supervisor = std::make_shared<backend::BackendSupervisor>(home, sidecar, std::move(contents));
  ctx.state.manage(supervisor);

  // 7. Media engines, their ffmpeg beside the backend's private runtime.
  media::init_media_engines(ctx.state, inputs.app_cache_dir, home / "backend" / ".runtime" / "ffmpeg");

  // 8. Tell pages the backend was spawned; nothing depends on anyone hearing it.
  if (ctx.host) {
    auto* host = ctx.host;
    ctx.pool.post([host] {
      host->post_to_main([host] { host->emit("launcher://spawned", OrderedJson(nullptr)); });
    });
  }
  return std::nullopt;
}

void on_close_requested(ShellContext& ctx) {
  log::info(log::kApp, "[shutdown] window close requested, killing servers");
  terminate_children(ctx, false);
}

void on_exit_event(ShellContext& ctx) {
  log::info(log::kApp, "[shutdown] app exit requested");
  terminate_children(ctx, true);
  media::stop_media_engines(ctx.state);
}

void register_all_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx,
                           std::shared_ptr<auth::CredentialStore> credentials) {
  backend::register_backend_commands(dispatcher, ctx);
  backend::register_readiness_commands(dispatcher, ctx);
  shell::register_shell_commands(dispatcher, ctx);
  menu::register_menu_commands(dispatcher, ctx);
  media::register_media_commands(dispatcher, ctx);
  auth::register_auth_commands(dispatcher, ctx, std::move(credentials));
}

}  // namespace glimmora::app
