#include "shell/shell_commands.hpp"

#include "backend/data_dir.hpp"
#include "backend/supervisor.hpp"
#include "core/try.hpp"
#include "shell/system_open.hpp"
#include "shell/user_config.hpp"

namespace glimmora::shell {
namespace {

// Settings keep their members in key order, so the reply keeps that order too.
OrderedJson to_reply(const Json& v) { return OrderedJson(v); }

}  // namespace

std::string app_storage_root() { return (backend::prepare_data_dir() / "static").string(); }

void register_shell_commands(bridge::Dispatcher& commands, ShellContext& ctx) {
  StateRegistry* state = &ctx.state;

  commands.main("open_glimmora_folder", [state]() -> Result<void> {
    auto supervisor = TRY(state->require<backend::BackendSupervisor>());
    return open_glimmora_folder(*supervisor);
  });
  commands.main("open_backups_folder", [] { return open_backups_folder(); });
  commands.main("open_external", {"url"}, [](const std::string& url) { return open_external(url); });
  // Writing the settings waits on fsync and preparing the storage directory
  // copies the database: both run off the main thread. Reads of the settings
  // share the writes' queue, so a read answers after every earlier write.
  commands.serial("settings", "get_user_config",
                  []() -> Result<OrderedJson> { return to_reply(TRY(get_user_config())); });
  commands.serial("settings", "set_user_config_key", {"key", "value"},
                  [](const std::string& key, Json value) { return set_user_config_key(key, std::move(value)); });
  commands.serial("storage", "app_storage_root", [] { return app_storage_root(); });
}

}  // namespace glimmora::shell
