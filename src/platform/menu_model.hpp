#pragma once
// The application menu as plain data: the host renders it, the menu
// subsystem builds it, and neither needs the other to check it.
#include <string>
#include <vector>

namespace glimmora::platform {

// Items whose action belongs to the platform (and its standard shortcut).
enum class Standard {
  About,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  CloseWindow,
};

struct Item {
  enum class Kind { Standard, Custom, Separator };
  Kind kind = Kind::Separator;
  Standard standard = Standard::About;  // for Kind::Standard
  std::string id;                       // for Kind::Custom
  std::string label;
  bool operator==(const Item&) const = default;
};

struct Submenu {
  std::string title;
  std::vector<Item> items;
  bool operator==(const Submenu&) const = default;
};

struct MenuBar {
  std::vector<Submenu> menus;
  bool operator==(const MenuBar&) const = default;
};

}  // namespace glimmora::platform
