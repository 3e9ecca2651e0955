// The shell's real command table: every command is registered once, and a
// second registration of the same table fails the start naming the command.
#include <gtest/gtest.h>

#include "app/lifecycle.hpp"
#include "main_queue.hpp"

namespace glimmora::app {
namespace {

TEST(CommandTable, EveryCommandOnceAndADuplicateNamed) {
  StateRegistry state;
  TaskPool pool(1);
  testing::MainQueue main;
  ShellContext ctx{state, pool, nullptr};
  bridge::Dispatcher dispatcher(pool, main.poster());

  auto first = register_all_commands(dispatcher, ctx, nullptr);
  ASSERT_TRUE(first) << first.error().message;
  for (const char* name :
       {"get_backend_logs", "get_backend_error_tail", "restart_servers", "check_ready", "apply_provider_config",
        "apply_brevaro_preset", "open_glimmora_folder", "open_backups_folder", "open_external", "get_user_config",
        "set_user_config_key", "app_storage_root", "set_menu_language", "thumb_extract_one", "thumb_extract_batch",
        "thumb_purge", "waveform_extract", "waveform_purge", "auth_store_refresh_token", "auth_load_refresh_token",
        "auth_clear_refresh_token"}) {
    EXPECT_TRUE(dispatcher.has(name)) << name;
  }

  auto again = register_all_commands(dispatcher, ctx, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "command get_backend_logs is registered twice");
}

}  // namespace
}  // namespace glimmora::app
