#pragma once
// What the set-up failure dialog says. Standard error keeps the exact
// failure line; the dialog tells a user who started the app from the desktop
// the same thing in the language of their locale: the hook's own (Simplified
// Chinese) text, or its Traditional Chinese or English rendering.
#include <string>
#include <string_view>

#include "menu/menu_labels.hpp"

namespace glimmora::app {

struct SetupFailureDialog {
  std::string title;    // window title
  std::string heading;  // the dialog's first line
  std::string body;     // the failure, in the dialog's language
  std::string button;   // the one button, which ends the process
};

// The dialog's language from the locale variables, first set wins:
// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG. "C", "POSIX" or
// nothing: English. Otherwise the menu's rule for a language tag.
menu::Language locale_language(std::string_view language, std::string_view lc_all, std::string_view lc_messages,
                               std::string_view lang);
menu::Language locale_language();  // from the environment

SetupFailureDialog setup_failure_dialog(menu::Language language, const std::string& failure);

}  // namespace glimmora::app
