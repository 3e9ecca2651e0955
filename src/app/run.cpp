#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/lifecycle.hpp"
#include "app/setup_failure_text.hpp"
#include "auth/credential_store.hpp"
#include "bridge/dispatcher.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/shell_context.hpp"
#include "media/media_url.hpp"
#include "menu/menu_commands.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/secret_store_libsecret.hpp"

namespace glimmora::app {

[[noreturn]] void run(int argc, char** argv) {
  if (auto dir = paths::app_log_dir()) {
    log::init(*dir / "glimmora.log");
  } else {
    log::init(std::nullopt);
  }
  if (const char* level = std::getenv("GLIMMORA_LOG_LEVEL"); level && std::string_view(level) == "debug")
    log::set_level(spdlog::level::debug);  // diagnostics: also log the children's output

  StateRegistry state;
  TaskPool pool(TaskPool::default_workers());
  auto credentials = platform::make_credential_store();

  // The dispatcher posts replies to the host's main loop; the host is created
  // after it, so the poster reaches it through this pointer.
  platform::Host* host_ptr = nullptr;
  bridge::Dispatcher dispatcher(pool, [&host_ptr](std::function<void()> fn) { host_ptr->post_to_main(std::move(fn)); });
  ShellContext ctx{state, pool, nullptr};
  if (auto table = register_all_commands(dispatcher, ctx, credentials); !table) {
    log::error(log::kApp, "[setup] " + table.error().message);
    std::fprintf(stderr, "Failed to start the application: %s\n", table.error().message.c_str());
    log::flush();
    std::_Exit(1);
  }

  platform::linux_host::HostCallbacks callbacks;
  callbacks.setup = [&ctx, credentials]() {
    return run_setup_hook(ctx, SetupInputs{paths::app_cache_dir(), credentials});
  };
  callbacks.close_requested = [&ctx] { on_close_requested(ctx); };
  callbacks.exit_requested = [&ctx] { on_exit_event(ctx); };
  callbacks.exit = [&ctx] { on_exit_event(ctx); };
  callbacks.menu_event = [&ctx](const std::string& id) { menu::handle_menu_event(id, ctx); };
  callbacks.setup_failure_dialog = [](const std::string& failure) {
    auto d = setup_failure_dialog(locale_language(), failure);
    return platform::linux_host::FailureDialogText{d.title, d.heading, d.body, d.button};
  };
  callbacks.resolve_media = [&state](const std::string& path) { return media::resolve_media_request(state, path); };

  platform::linux_host::HostConfig config;
#ifdef GLIMMORA_DEVELOPMENT
  config.development = true;
#endif
  platform::linux_host::LinuxHost host(config, dispatcher, std::move(callbacks));
  host_ptr = &host;
  ctx.host = &host;

  int status = host.run(argc, argv);

  // Anything still listed is terminated when the supervisor goes.
  state.clear();
  log::flush();
  // Detached readers and pool workers may still be mid-call; end here rather
  // than run static destructors underneath them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace glimmora::app
