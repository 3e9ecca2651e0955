/*
 * Builds the dialog shown when set-up fails, in the locale's language. The language comes from the
 * locale variables; the title, heading and button come from a fixed frame; known Simplified
 * Chinese phrases in the failure text are rewritten and the rest is left unchanged.
 */
#include "app/setup_failure_text.hpp"

#include <array>
#include <cstdlib>

namespace glimmora::app {
namespace {

// The fixed parts of the set-up failure texts (source discovery and checks),
// with their renderings; paths and commands around them stay as they are.
// Texts not listed here (launch errors from the system) are shown unchanged.
struct Phrase {
  std::string_view zh_cn;
  std::string_view zh_tw;
  std::string_view en;
};
// Each failure text is searched for the zh_cn form, and a match becomes the zh_tw or en form.
constexpr std::array<Phrase, 7> kPhrases = {{
    {"未找到 glimmora-drama 源码目录。已尝试以下位置：", "未找到 glimmora-drama 原始碼目錄。已嘗試以下位置：",
     "The glimmora-drama source folder was not found. Places tried:"},
    {"请先运行 `bash scripts/setup.sh` 或设置 GLIMMORA_VIRIV_HOME 环境变量。",
     "請先執行 `bash scripts/setup.sh` 或設定 GLIMMORA_VIRIV_HOME 環境變數。",
     "Run `bash scripts/setup.sh` first, or set the GLIMMORA_VIRIV_HOME environment variable."},
    {"后端依赖未安装。请先运行：", "後端依賴未安裝。請先執行：", "The backend's dependencies are not installed. First run:"},
    {"前端未预构建。请运行：", "前端未預先建置。請執行：", "The frontend has not been built. Run:"},
    {"或直接：", "或直接：", "or simply:"},
    {"缺少配置：", "缺少設定：", "Missing configuration: "},
    {"无法创建 ", "無法建立 ", "Could not create "},
}};

struct Frame {
  std::string_view title;
  std::string_view heading;
  std::string_view button;
};
constexpr Frame kZhCn{"Glimmora 无法启动", "Glimmora 无法启动", "退出"};
constexpr Frame kZhTw{"Glimmora 無法啟動", "Glimmora 無法啟動", "結束"};
constexpr Frame kEn{"Glimmora could not start", "Glimmora could not start", "Quit"};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes just past the inserted text, so a rendering that contains its source phrase
  // is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as empty, the same as one set to nothing.
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

menu::Language locale_language(std::string_view language, std::string_view lc_all, std::string_view lc_messages,
                               std::string_view lang) {
  std::string_view chosen;
  // LANGUAGE is a colon list whose first entry wins: "zh_TW:en" gives "zh_TW", while ":en" gives
  // empty and falls through.
  if (!language.empty()) {
    chosen = language.substr(0, language.find(':'));
  }
  // Otherwise the first non-empty of LC_ALL, LC_MESSAGES and LANG is taken, in that order.
  for (auto v : {lc_all, lc_messages, lang}) {
    if (chosen.empty()) chosen = v;
  }
  chosen = chosen.substr(0, chosen.find_first_of(".@"));  // zh_TW.UTF-8, sr@latin
  if (chosen.empty() || chosen == "C" || chosen == "POSIX") return menu::Language::English;
  return menu::language_for_tag(chosen);
}

menu::Language locale_language() {
  return locale_language(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

SetupFailureDialog setup_failure_dialog(menu::Language language, const std::string& failure) {
  // English and Traditional Chinese take their own frames; every other language takes the
  // Simplified Chinese one.
  const Frame& f = language == menu::Language::TraditionalChinese ? kZhTw
                   : language == menu::Language::English          ? kEn
                                                                  : kZhCn;
  std::string body = failure;
  // Simplified Chinese bodies stay as written; English bodies get the en renderings and all others
  // the zh_tw ones.
  if (language != menu::Language::SimplifiedChinese) {
    for (const auto& p : kPhrases)
      body = replace_all(std::move(body), p.zh_cn, language == menu::Language::English ? p.en : p.zh_tw);
  }
  return {std::string(f.title), std::string(f.heading), std::move(body), std::string(f.button)};
}

}  // namespace glimmora::app
