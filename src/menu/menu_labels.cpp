/*
 * Holds three constant label sets and picks one from a language value or from a tag. labels_for
 * returns references to these static objects, so their string_views stay valid for the life of the
 * program.
 */
#include "menu/menu_labels.hpp"

#include <string>
#include <vector>

namespace glimmora::menu {
namespace {

constexpr Labels kSimplifiedChinese{
    .about = "关于 Glimmora",
    .hide = "隐藏 Glimmora",
    .hide_others = "隐藏其他",
    .show_all = "全部显示",
    .quit = "退出 Glimmora",
    .restart = "重启后端服务",
    .open_folder = "打开源码目录",
    .view_logs = "查看日志",
    .app_menu_title = "应用",
    .edit_menu_title = "编辑",
    .undo = "撤销",
    .redo = "重做",
    .cut = "剪切",
    .copy = "复制",
    .paste = "粘贴",
    .select_all = "全选",
    .window_menu_title = "窗口",
    .minimize = "最小化",
    .zoom = "最大化",
    .close_window = "关闭窗口",
};

constexpr Labels kTraditionalChinese{
    .about = "關於 Glimmora",
    .hide = "隱藏 Glimmora",
    .hide_others = "隱藏其他",
    .show_all = "全部顯示",
    .quit = "退出 Glimmora",
    .restart = "重啟後端服務",
    .open_folder = "開啟原始碼目錄",
    .view_logs = "檢視日誌",
    .app_menu_title = "應用",
    .edit_menu_title = "編輯",
    .undo = "撤銷",
    .redo = "重做",
    .cut = "剪下",
    .copy = "複製",
    .paste = "貼上",
    .select_all = "全選",
    .window_menu_title = "視窗",
    .minimize = "最小化",
    .zoom = "最大化",
    .close_window = "關閉視窗",
};

constexpr Labels kEnglish{
    .about = "About Glimmora",
    .hide = "Hide Glimmora",
    .hide_others = "Hide Others",
    .show_all = "Show All",
    .quit = "Quit Glimmora",
    .restart = "Restart Backend",
    .open_folder = "Open Source Folder",
    .view_logs = "View Logs",
    .app_menu_title = "App",
    .edit_menu_title = "Edit",
    .undo = "Undo",
    .redo = "Redo",
    .cut = "Cut",
    .copy = "Copy",
    .paste = "Paste",
    .select_all = "Select All",
    .window_menu_title = "Window",
    .minimize = "Minimize",
    .zoom = "Zoom",
    .close_window = "Close Window",
};

bool is_separator(char c) { return c == '_' || c == '-'; }

}  // namespace

// Only English breaks out of the switch, and any value that matches no case also reaches the
// English return.
const Labels& labels_for(Language language) {
  switch (language) {
    case Language::SimplifiedChinese:
      return kSimplifiedChinese;
    case Language::TraditionalChinese:
      return kTraditionalChinese;
    case Language::English:
      break;
  }
  return kEnglish;
}

Language language_for_tag(std::string_view tag) {
  // The subtag views below point into this lower-cased copy, which lives until the function
  // returns.
  std::string lower(tag);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  std::vector<std::string_view> subtags;
  std::string_view rest = lower;
  // At least one subtag is always pushed, so front() below is safe. An empty tag gives one empty
  // subtag and therefore English, and a trailing separator adds an empty last subtag. Example:
  // "zh-Hant-TW" gives zh, hant, tw.
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    subtags.push_back(rest.substr(0, end));
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }

  // Example: "ZH_hk" gives Traditional Chinese, "zh" alone gives Simplified, and "en-TW" gives
  // English, because only the primary subtag can choose Chinese.
  if (subtags.front() != "zh") return Language::English;
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    auto s = subtags[i];
    if (s == "hant" || s == "tw" || s == "hk" || s == "mo") return Language::TraditionalChinese;
  }
  return Language::SimplifiedChinese;
}

}  // namespace glimmora::menu
