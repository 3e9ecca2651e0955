#pragma once
// The menu's command (set_menu_language) and the handler for clicks on the
// shell's own menu items.
#include <string>

#include "bridge/dispatcher.hpp"
#include "core/error.hpp"
#include "core/shell_context.hpp"

namespace glimmora::menu {

inline constexpr std::string_view kNoHostText = "no window host";
inline constexpr std::string_view kViewLogsScript = "window.location.hash = '#logs'";
// Told to the page after the menu started a restart; the launcher page starts
// its flow over on it, other pages have no listener.
inline constexpr std::string_view kRestartNoticeScript =
    "window.dispatchEvent(new Event('glimmora:restart-servers'))";

void register_menu_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx);

// Builds the menu for a language tag and installs it through the host; on
// failure the previous menu stays. Main thread.
Result<void> set_menu_language(const std::string& language_tag, ShellContext& ctx);

// Main thread; never blocks and ignores every error. "restart_servers" runs
// the restart on a pool worker, "open_folder" opens the source home,
// "view_logs" sets the main page's fragment to "#logs"; other ids are ignored.
void handle_menu_event(const std::string& id, ShellContext& ctx);

}  // namespace glimmora::menu
