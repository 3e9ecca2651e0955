#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/lifecycle.hpp"
#include "app/shell_delegate.hpp"
#include "auth/credential_store.hpp"
#include "bridge/dispatcher.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/shell_context.hpp"
#include "platform/linux/linux_host.hpp"
#include "platform/linux/secret_store_libsecret.hpp"
#include "shell/user_config.hpp"
#include "update/update_commands.hpp"

namespace glimmora::app {

[[noreturn]] void run(int argc, char** argv) {
  if (auto dir = paths::app_log_dir()) {
    log::init(*dir / "glimmora.log");
  } else {
    log::init(std::nullopt);
  }
  if (const char* level = std::getenv("GLIMMORA_LOG_LEVEL"); level && std::string_view(level) == "debug")
    log::set_level(spdlog::level::debug);  // diagnostics: also log the children's output

  // The update check starts now, beside the backend's boot, when this tree
  // can replace itself (otherwise the reason is logged and pages get no
  // updater). The channel is read at each check: the page may switch it.
  auto updates = update::UpdateFacility::start("/proc/self/exe", [] {
    auto config = shell::get_user_config();
    if (!config || !config->is_object()) return false;
    auto channel = config->find("channel");
    return channel != config->end() && *channel == "beta";
  });

  StateRegistry state;
  TaskPool pool(TaskPool::default_workers());
  auto credentials = platform::make_credential_store();

  // Built in one direction: the host first, then the core around it, then
  // the host runs with the core as its delegate.
  platform::linux_host::HostConfig config;
#ifdef GLIMMORA_DEVELOPMENT
  config.development = true;
#endif
  platform::linux_host::LinuxHost host(config);
  bridge::Dispatcher dispatcher(pool, [&host](std::function<void()> fn) { host.post_to_main(std::move(fn)); });
  ShellContext ctx{state, pool, &host};
  if (updates) update::register_update_commands(dispatcher, host, updates);
  if (auto table = register_all_commands(dispatcher, ctx, credentials); !table) {
    log::error(log::kApp, "[setup] " + table.error().message);
    std::fprintf(stderr, "Failed to start the application: %s\n", table.error().message.c_str());
    log::flush();
    std::_Exit(1);
  }

  auto rights = page::shell_rights(shell_origins(config.development, config.development_url), page::shell_facilities(updates != nullptr));
  if (!rights) {
    std::fprintf(stderr, "Failed to build the page rights: %s\n", rights.error().message.c_str());
    std::_Exit(1);
  }
  ShellDelegate delegate(host, ctx, dispatcher, std::move(*rights), credentials);

  int status = host.run(argc, argv, delegate);

  // Anything still listed is terminated when the supervisor goes.
  state.clear();
  if (updates && updates->relaunch_requested()) {
    // The children are gone and the window closed; the installed version
    // takes this process's place (its descriptors, the single-instance hold
    // among them, are released on the way).
    auto failed = updates->exec_installed(argv);
    log::error(log::kApp, "[update] " + failed.message);
    if (status == 0) status = 1;
  }
  log::flush();
  // Detached readers and pool workers may still be mid-call; end here rather
  // than run static destructors underneath them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace glimmora::app
