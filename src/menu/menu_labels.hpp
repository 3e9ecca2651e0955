#pragma once
// The menu's labels in the three languages the shell speaks, and the choice
// of language from a page's language tag.
#include <string_view>

namespace glimmora::menu {

enum class Language { SimplifiedChinese, TraditionalChinese, English };

// One label set: every text the menu shows apart from the application menu's
// title, which is "Glimmora" in every language.
struct Labels {
  std::string_view about;
  std::string_view hide;
  std::string_view hide_others;
  std::string_view show_all;
  std::string_view quit;
  std::string_view restart;
  std::string_view open_folder;
  std::string_view view_logs;
  std::string_view app_menu_title;
  std::string_view edit_menu_title;
  std::string_view undo;
  std::string_view redo;
  std::string_view cut;
  std::string_view copy;
  std::string_view paste;
  std::string_view select_all;
  std::string_view window_menu_title;
  std::string_view minimize;
  std::string_view zoom;
  std::string_view close_window;
};

const Labels& labels_for(Language language);

// ASCII letters lower-cased; primary subtag (before the first "_" or "-")
// other than "zh" gives English; "zh" gives Traditional Chinese when any
// further subtag is "hant", "tw", "hk" or "mo", else Simplified Chinese.
Language language_for_tag(std::string_view tag);

}  // namespace glimmora::menu
