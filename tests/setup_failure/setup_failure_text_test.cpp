// The set-up failure dialog's texts: the language follows the locale, the
// Simplified Chinese body is the failure text itself, and the other two
// languages render its fixed parts while keeping paths and commands.
#include <gtest/gtest.h>

#include "app/setup_failure_text.hpp"

namespace {

using glimmora::app::locale_language;
using glimmora::app::setup_failure_dialog;
using glimmora::menu::Language;

// Each case gives LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. An empty value is passed
// over and the first non-empty one decides. For example, LC_ALL=POSIX beats a zh_CN LANG and gives
// English, LC_MESSAGES zh_TW beats an en_US LANG, and LANGUAGE=en:zh_CN gives English because its
// first entry wins. zh_TW and zh_HK map to Traditional Chinese, any zh_CN encoding (GB18030
// included) maps to Simplified Chinese, and anything else, empty included, maps to English.
TEST(SetupFailureText, LanguageFromTheLocale) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    Language want;
  };
  const Case cases[] = {
      {"", "", "", "zh_CN.UTF-8", Language::SimplifiedChinese},
      {"", "", "", "zh_TW.UTF-8", Language::TraditionalChinese},
      {"", "", "", "zh_HK.UTF-8", Language::TraditionalChinese},
      {"", "", "", "en_US.UTF-8", Language::English},
      {"", "", "", "de_DE.UTF-8", Language::English},
      {"", "", "", "C.UTF-8", Language::English},
      {"", "", "", "", Language::English},
      {"", "POSIX", "", "zh_CN.UTF-8", Language::English},
      {"", "", "zh_TW.UTF-8", "en_US.UTF-8", Language::TraditionalChinese},
      {"zh_TW:en", "", "", "en_US.UTF-8", Language::TraditionalChinese},
      {"en:zh_CN", "", "", "zh_CN.UTF-8", Language::English},
      {"", "zh_CN.GB18030", "", "en_US.UTF-8", Language::SimplifiedChinese},
  };
  for (const auto& c : cases) {
    // The failure message joins the four inputs with '|' so a failing row can be found.
    EXPECT_EQ(locale_language(c.language, c.lc_all, c.lc_messages, c.lang), c.want)
        << c.language << "|" << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
  }
}

TEST(SetupFailureText, BodiesByLanguage) {
  // The failure text itself. The Simplified Chinese body must equal it byte for byte, and the
  // other languages rebuild its fixed sentences around the same path and command.
  const std::string not_found =
      "未找到 glimmora-drama 源码目录。已尝试以下位置：\n  - $GLIMMORA_VIRIV_HOME: /tmp/x\n\n"
      "请先运行 `bash scripts/setup.sh` 或设置 GLIMMORA_VIRIV_HOME 环境变量。";
  const std::string deps = "后端依赖未安装。请先运行：\n  bash scripts/setup.sh";
  // A text that matches no known failure reaches the body unchanged, even in Traditional Chinese.
  const std::string spawn = "spawn npm backend failed";
  struct Case {
    Language language;
    // A reference member is enough because the strings above outlive the cases array.
    const std::string& failure;
    std::string title, body, button;
  };
  const Case cases[] = {
      {Language::SimplifiedChinese, not_found, "Glimmora 无法启动", not_found, "退出"},
      {Language::TraditionalChinese, not_found, "Glimmora 無法啟動",
       "未找到 glimmora-drama 原始碼目錄。已嘗試以下位置：\n  - $GLIMMORA_VIRIV_HOME: /tmp/x\n\n"
       "請先執行 `bash scripts/setup.sh` 或設定 GLIMMORA_VIRIV_HOME 環境變數。",
       "結束"},
      {Language::English, not_found, "Glimmora could not start",
       "The glimmora-drama source folder was not found. Places tried:\n  - $GLIMMORA_VIRIV_HOME: /tmp/x\n\n"
       "Run `bash scripts/setup.sh` first, or set the GLIMMORA_VIRIV_HOME environment variable.",
       "Quit"},
      {Language::English, deps, "Glimmora could not start",
       "The backend's dependencies are not installed. First run:\n  bash scripts/setup.sh", "Quit"},
      {Language::TraditionalChinese, spawn, "Glimmora 無法啟動", spawn, "結束"},
  };
  for (const auto& c : cases) {
    auto d = setup_failure_dialog(c.language, c.failure);
    EXPECT_EQ(d.title, c.title);
    // The heading is expected to be the same text as the window title.
    EXPECT_EQ(d.heading, c.title);
    EXPECT_EQ(d.body, c.body);
    EXPECT_EQ(d.button, c.button);
  }
}

}  // namespace
