#include "shell/shell_commands.hpp"

#include "backend/data_dir.hpp"
#include "backend/supervisor.hpp"
#include "shell/system_open.hpp"
#include "shell/user_config.hpp"

namespace glimmora::shell {
namespace {

using bridge::Args;
using bridge::Reply;
using bridge::Runs;

// Settings keep their members in key order, so the reply keeps that order too.
OrderedJson to_reply(const Json& v) { return OrderedJson(v); }

}  // namespace

std::string app_storage_root() { return (backend::prepare_data_dir() / "static").string(); }

void register_shell_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx) {
  StateRegistry* state = &ctx.state;

  dispatcher.add({"open_glimmora_folder", Runs::Main, [state](const Args&) -> Reply {
                    auto supervisor = state->get<backend::BackendSupervisor>();
                    if (!supervisor) return std::unexpected(std::string("backend supervisor not registered"));
                    return bridge::null_reply(open_glimmora_folder(*supervisor));
                  }});
  dispatcher.add({"open_backups_folder", Runs::Main,
                  [](const Args&) -> Reply { return bridge::null_reply(open_backups_folder()); }});
  dispatcher.add({"open_external", Runs::Main,
                  [](const Args& a) -> Reply { return bridge::null_reply(open_external(a.string("url"))); }});
  dispatcher.add({"get_user_config", Runs::Main, [](const Args&) -> Reply {
                    auto settings = get_user_config();
                    if (!settings) return std::unexpected(settings.error().message);
                    return to_reply(*settings);
                  }});
  dispatcher.add({"set_user_config_key", Runs::Main, [](const Args& a) -> Reply {
                    auto key = a.string("key");
                    auto value = a.any("value");
                    return bridge::null_reply(set_user_config_key(key, std::move(value)));
                  }});
  dispatcher.add({"app_storage_root", Runs::Main, [](const Args&) -> Reply { return OrderedJson(app_storage_root()); }});
}

}  // namespace glimmora::shell
