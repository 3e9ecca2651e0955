#pragma once
// The shell's menu bar: the application, shell, Edit and Window menus, with
// labels in the language a page asks for.
#include <string_view>

#include "menu/menu_labels.hpp"
#include "menu/menu_model.hpp"

namespace glimmora::menu {

// Ids of the shell's own items; menus built in any language use the same ids,
// so one menu-event handler serves them all.
inline constexpr std::string_view kRestartServersId = "restart_servers";
inline constexpr std::string_view kOpenFolderId = "open_folder";
inline constexpr std::string_view kViewLogsId = "view_logs";

inline constexpr std::string_view kAppMenuTitle = "Glimmora";

MenuBar build_app_menu(Language language);
// Chooses the label set from a language tag ("zh-CN", "zh-Hant", "en", ...).
MenuBar build_app_menu(std::string_view language_tag);

}  // namespace glimmora::menu
