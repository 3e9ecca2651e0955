#include "menu/menu_commands.hpp"

#include "backend/supervisor.hpp"
#include "core/process.hpp"
#include "menu/app_menu.hpp"
#include "platform/host.hpp"

namespace glimmora::menu {

Result<void> set_menu_language(const std::string& language_tag, ShellContext& ctx) {
  if (!ctx.host) return fail(std::string(kNoHostText));
  return ctx.host->set_menu(build_app_menu(language_tag));
}

void register_menu_commands(bridge::Dispatcher& commands, ShellContext& ctx) {
  ShellContext* shell = &ctx;
  commands.main("set_menu_language", {"lang"},
                [shell](const std::string& lang) { return set_menu_language(lang, *shell); });
}

void handle_menu_event(const std::string& id, ShellContext& ctx) {
  if (id == kRestartServersId) {
    auto supervisor = ctx.state.get<backend::BackendSupervisor>();
    if (!supervisor) return;
    // The restart holds the supervisor lock for seconds; a launch error (or a
    // poisoned lock) is dropped, as nobody is waiting for an answer.
    ctx.pool.post([supervisor] { (void)backend::restart_servers(*supervisor); });
    // The launcher page, when it shows, starts its flow over with the restart.
    if (ctx.host) ctx.host->eval_in_main_window(std::string(kRestartNoticeScript));
  } else if (id == kOpenFolderId) {
    auto supervisor = ctx.state.get<backend::BackendSupervisor>();
    if (!supervisor) return;
    (void)platform::open_with_system(supervisor->home.string());
  } else if (id == kViewLogsId) {
    if (ctx.host) ctx.host->eval_in_main_window(std::string(kViewLogsScript));
  }
}

}  // namespace glimmora::menu
