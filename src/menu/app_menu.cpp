/*
 * Builds the shell's menu bar as plain data from one label set: four submenus holding standard
 * items the host acts on, custom items carrying fixed ids, and separators.
 */
#include "menu/app_menu.hpp"

#include <string>

namespace glimmora::menu {
namespace {

Item standard(Standard which, std::string_view label) {
  Item item;
  item.kind = Item::Kind::Standard;
  item.standard = which;
  // Labels holds string_views, so the text is copied into the item's own string.
  item.label = std::string(label);
  return item;
}

Item custom(std::string_view id, std::string_view label) {
  Item item;
  item.kind = Item::Kind::Custom;
  item.id = std::string(id);
  item.label = std::string(label);
  return item;
}

// A separator is a default Item; this code sets no kind, id or label on it.
Item separator() { return Item{}; }

}  // namespace

MenuBar build_app_menu(Language language) {
  const Labels& l = labels_for(language);
  MenuBar bar;
  // The first menu's title is the same constant in every language; only its items are translated.
  bar.menus.push_back({std::string(kAppMenuTitle),
                       {standard(Standard::About, l.about), separator(), standard(Standard::Hide, l.hide),
                        standard(Standard::HideOthers, l.hide_others), standard(Standard::ShowAll, l.show_all),
                        separator(), standard(Standard::Quit, l.quit)}});
  // The custom items carry the language-independent ids, so a click maps to the same handler
  // whatever labels are shown.
  bar.menus.push_back({std::string(l.app_menu_title),
                       {custom(kRestartServersId, l.restart), custom(kOpenFolderId, l.open_folder),
                        custom(kViewLogsId, l.view_logs)}});
  bar.menus.push_back({std::string(l.edit_menu_title),
                       {standard(Standard::Undo, l.undo), standard(Standard::Redo, l.redo), separator(),
                        standard(Standard::Cut, l.cut), standard(Standard::Copy, l.copy),
                        standard(Standard::Paste, l.paste), standard(Standard::SelectAll, l.select_all)}});
  bar.menus.push_back({std::string(l.window_menu_title),
                       {standard(Standard::Minimize, l.minimize), standard(Standard::Maximize, l.zoom), separator(),
                        standard(Standard::CloseWindow, l.close_window)}});
  return bar;
}

// Any tag whose primary subtag is not "zh" resolves to English, so every tag yields a menu.
MenuBar build_app_menu(std::string_view language_tag) { return build_app_menu(language_for_tag(language_tag)); }

}  // namespace glimmora::menu
