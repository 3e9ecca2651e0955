#pragma once
// The menu subsystem's names for the plain menu data the host renders.
#include "platform/menu_model.hpp"

namespace glimmora::menu {

using platform::Item;
using platform::MenuBar;
using platform::Standard;
using platform::Submenu;

}  // namespace glimmora::menu
