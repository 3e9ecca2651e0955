// The application menu as data: labels per language, the language choice from
// a tag, the command that installs it, and the handler for the shell's items.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "../shell/recording_opener.hpp"
#include "backend/supervisor.hpp"
#include "menu/app_menu.hpp"
#include "menu/menu_commands.hpp"
#include "platform/host.hpp"

namespace glimmora::menu {
namespace {

namespace fs = std::filesystem;

// The label table, one row per label: zh-CN, zh-TW, en.
struct Row {
  const char* zh_cn;
  const char* zh_tw;
  const char* en;
};
const Row kAbout{"关于 Glimmora", "關於 Glimmora", "About Glimmora"};
const Row kHide{"隐藏 Glimmora", "隱藏 Glimmora", "Hide Glimmora"};
const Row kHideOthers{"隐藏其他", "隱藏其他", "Hide Others"};
const Row kShowAll{"全部显示", "全部顯示", "Show All"};
const Row kQuit{"退出 Glimmora", "退出 Glimmora", "Quit Glimmora"};
const Row kRestart{"重启后端服务", "重啟後端服務", "Restart Backend"};
const Row kOpenFolder{"打开源码目录", "開啟原始碼目錄", "Open Source Folder"};
const Row kViewLogs{"查看日志", "檢視日誌", "View Logs"};
// The App, Edit and Window titles are translated, while expected_menu gives the first menu the
// fixed title "Glimmora".
const Row kAppTitle{"应用", "應用", "App"};
const Row kEditTitle{"编辑", "編輯", "Edit"};
const Row kUndo{"撤销", "撤銷", "Undo"};
const Row kRedo{"重做", "重做", "Redo"};
const Row kCut{"剪切", "剪下", "Cut"};
const Row kCopy{"复制", "複製", "Copy"};
const Row kPaste{"粘贴", "貼上", "Paste"};
const Row kSelectAll{"全选", "全選", "Select All"};
const Row kWindowTitle{"窗口", "視窗", "Window"};
const Row kMinimize{"最小化", "最小化", "Minimize"};
const Row kZoom{"最大化", "最大化", "Zoom"};
const Row kCloseWindow{"关闭窗口", "關閉視窗", "Close Window"};

// Any language other than the two Chinese ones reads the English column.
const char* pick(const Row& row, Language l) {
  return l == Language::SimplifiedChinese ? row.zh_cn : l == Language::TraditionalChinese ? row.zh_tw : row.en;
}

// A menu flattened to text, one line per menu and item, for whole comparisons.
std::string describe(const MenuBar& bar) {
  std::string out;
  for (const auto& m : bar.menus) {
    out += "[" + m.title + "]\n";
    for (const auto& item : m.items) {
      // Standard items print their enum value as an integer, and describe and expected_menu both
      // do so. A reordered Standard enum therefore changes both sides alike, while the labels must
      // still match the table.
      switch (item.kind) {
        case Item::Kind::Separator:
          out += "  ---\n";
          break;
        case Item::Kind::Standard:
          out += "  std#" + std::to_string(static_cast<int>(item.standard)) + " " + item.label + "\n";
          break;
        case Item::Kind::Custom:
          out += "  id=" + item.id + " " + item.label + "\n";
          break;
      }
    }
  }
  return out;
}

// Uses describe's line formats. Expected order: the Glimmora menu (About; Hide, Hide Others, Show
// All; Quit, with separators between groups), then App with three custom ids, then Edit
// (undo/redo, separator, clipboard items), then Window (Minimize, Zoom, separator, Close Window).
std::string expected_menu(Language l) {
  auto std_item = [&](Standard s, const Row& r) {
    return "  std#" + std::to_string(static_cast<int>(s)) + " " + pick(r, l) + "\n";
  };
  auto custom = [&](const char* id, const Row& r) { return std::string("  id=") + id + " " + pick(r, l) + "\n"; };
  const std::string sep = "  ---\n";
  return "[Glimmora]\n" + std_item(Standard::About, kAbout) + sep + std_item(Standard::Hide, kHide) +
         std_item(Standard::HideOthers, kHideOthers) + std_item(Standard::ShowAll, kShowAll) + sep +
         std_item(Standard::Quit, kQuit) +  //
         "[" + pick(kAppTitle, l) + "]\n" + custom("restart_servers", kRestart) + custom("open_folder", kOpenFolder) +
         custom("view_logs", kViewLogs) +  //
         "[" + pick(kEditTitle, l) + "]\n" + std_item(Standard::Undo, kUndo) + std_item(Standard::Redo, kRedo) + sep +
         std_item(Standard::Cut, kCut) + std_item(Standard::Copy, kCopy) + std_item(Standard::Paste, kPaste) +
         std_item(Standard::SelectAll, kSelectAll) +  //
         "[" + pick(kWindowTitle, l) + "]\n" + std_item(Standard::Minimize, kMinimize) +
         std_item(Standard::Maximize, kZoom) + sep + std_item(Standard::CloseWindow, kCloseWindow);
}

TEST(AppMenu, LabelsAndStructurePerLanguage) {
  // Each language's whole menu is compared as one string, so a missing separator or a swapped item
  // shows up as a text difference.
  for (auto l : {Language::SimplifiedChinese, Language::TraditionalChinese, Language::English}) {
    SCOPED_TRACE(static_cast<int>(l));
    EXPECT_EQ(describe(build_app_menu(l)), expected_menu(l));
  }
}

TEST(AppMenu, LanguageFromTag) {
  // These cases show that matching ignores case, accepts '-' or '_' and empty subtags, and needs
  // "zh" as the first subtag. A Hant script or a TW, HK or MO region gives Traditional, even in
  // zh-Hans-HK or after x. "zh-TW " with a trailing space, "zh-Hantx" and "tw1" stay Simplified.
  // "zh.TW", "zho" and anything else give English.
  const std::pair<const char*, Language> cases[] = {
      {"zh-CN", Language::SimplifiedChinese},     {"zh", Language::SimplifiedChinese},
      {"zh_Hans", Language::SimplifiedChinese},   {"ZH-SG", Language::SimplifiedChinese},
      {"Zh", Language::SimplifiedChinese},        {"zh-", Language::SimplifiedChinese},
      {"zh-Hantx", Language::SimplifiedChinese},  {"zh-TW ", Language::SimplifiedChinese},
      {"zh-CN-x-tw1", Language::SimplifiedChinese},
      {"zh-TW", Language::TraditionalChinese},    {"zh_HK", Language::TraditionalChinese},
      {"zh-Hant", Language::TraditionalChinese},  {"zh-Hant-CN", Language::TraditionalChinese},
      {"zh-Hans-HK", Language::TraditionalChinese}, {"zh-MO", Language::TraditionalChinese},
      {"ZH_hant_tw", Language::TraditionalChinese}, {"zh__tw", Language::TraditionalChinese},
      {"zh-cn-x-hk", Language::TraditionalChinese},
      {"en", Language::English},                  {"en-US", Language::English},
      {"ja", Language::English},                  {"zho", Language::English},
      {"", Language::English},                    {"-zh", Language::English},
      {"zh.TW", Language::English},               {"tw", Language::English},
      {"fr_CA", Language::English},               {"中文", Language::English},
  };
  for (auto [tag, lang] : cases) EXPECT_EQ(language_for_tag(tag), lang) << "tag: \"" << tag << "\"";
}

// Records what the shell asks of the window.
struct FakeHost : platform::Host {
  std::vector<MenuBar> menus;
  std::vector<std::string> scripts;
  std::optional<std::string> menu_error;
  // Posted work runs inline, so anything a command sends to the main thread finishes before
  // dispatch returns.
  void post_to_main(std::function<void()> fn) override { fn(); }
  void emit(const std::string&, const OrderedJson&) override {}
  // When menu_error is set, the call fails with that text and records nothing, so tests can check
  // that the host's error reaches the reply.
  Result<void> set_menu(const MenuBar& bar) override {
    if (menu_error) return fail(*menu_error);
    menus.push_back(bar);
    return {};
  }
  void eval_in_main_window(const std::string& script) override { scripts.push_back(script); }
  void request_exit() override {}
};

struct MenuCommands : ::testing::Test {
  StateRegistry state;
  TaskPool pool{1};  // one worker: tasks run in posting order
  FakeHost host;
  // The host is passed by pointer; the headless contexts below pass nullptr for a shell with no
  // window.
  ShellContext ctx{state, pool, &host};
  // Main-thread work runs inline here, so replies to main commands come back before dispatch
  // returns.
  bridge::Dispatcher dispatcher{pool, [](std::function<void()> f) { f(); }};

  void SetUp() override { register_menu_commands(dispatcher, ctx); }

  // call relies on the reply arriving synchronously; if it does not, the result is the "no reply"
  // error rather than a hang.
  bridge::Reply call(const std::string& name, Json args) {
    std::optional<bridge::Reply> got;
    dispatcher.dispatch(name, std::move(args), [&](bridge::Reply r) { got = std::move(r); });
    return got.value_or(std::unexpected(std::string("no reply")));
  }
};

TEST_F(MenuCommands, SetMenuLanguageInstallsThroughTheHost) {
  const std::pair<const char*, Language> cases[] = {
      {"en", Language::English},
      {"zh-Hans-HK", Language::TraditionalChinese},
      {"zho", Language::English},
      {"", Language::English},
      {"zh-CN", Language::SimplifiedChinese},
  };
  for (auto [tag, lang] : cases) {
    SCOPED_TRACE(tag);
    auto r = call("set_menu_language", {{"lang", tag}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), "null");
    ASSERT_FALSE(host.menus.empty());
    EXPECT_EQ(describe(host.menus.back()), expected_menu(lang));
  }
  // Each successful call installs exactly one menu, so the count equals the number of cases.
  EXPECT_EQ(host.menus.size(), std::size(cases));

  host.menu_error = "menu bar unavailable";
  auto r = call("set_menu_language", {{"lang", "en"}});
  ASSERT_FALSE(r);
  // The host's error text comes back unchanged as the command's error.
  EXPECT_EQ(r.error(), "menu bar unavailable");

  r = call("set_menu_language", {{"lang", 1}});
  ASSERT_FALSE(r);
  // A non-string lang is rejected by argument decoding, with a message that names both the
  // argument and the command.
  EXPECT_EQ(r.error(), "invalid args `lang` for command `set_menu_language`: invalid type: integer `1`, expected a string");

  // A second dispatcher is needed because the fixture's dispatcher is already registered against
  // the context that has a host.
  ShellContext headless{state, pool, nullptr};
  bridge::Dispatcher other{pool, [](std::function<void()> f) { f(); }};
  register_menu_commands(other, headless);
  std::optional<bridge::Reply> got;
  other.dispatch("set_menu_language", Json{{"lang", "en"}}, [&](bridge::Reply x) { got = std::move(x); });
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error(), "no window host");
}

TEST_F(MenuCommands, MenuEvents) {
  testing::RecordingOpener opener;
  testing::TempDir source;

  // Before a supervisor exists, and for unknown ids, nothing happens.
  for (const char* id : {"restart_servers", "open_folder", "quit", "", "VIEW_LOGS"}) handle_menu_event(id, ctx);
  // Nothing reached the window. Ids are matched exactly, so "VIEW_LOGS" does nothing.
  EXPECT_TRUE(host.scripts.empty());

  handle_menu_event("view_logs", ctx);
  // view_logs needs no supervisor: it only evaluates a hash change in the main window.
  EXPECT_EQ(host.scripts, std::vector<std::string>{"window.location.hash = '#logs'"});

  ShellContext headless{state, pool, nullptr};
  handle_menu_event("view_logs", headless);  // no window: ignored

  // The home directory name contains a space, so the opener must receive it as a single argument.
  auto supervisor = std::make_shared<backend::BackendSupervisor>(source.path() / "home dir", std::nullopt,
                                                                 backend::SupervisorContents{});
  state.manage(supervisor);
  handle_menu_event("open_folder", ctx);
  // wait_for_runs blocks until the opener has run once; the folder opened is the supervisor's home
  // directory.
  EXPECT_EQ(opener.wait_for_runs(1), (std::vector<std::vector<std::string>>{{(source.path() / "home dir").string()}}));

  // The restart goes to a worker: the handler returns while a restart (here:
  // the test) holds the supervisor lock. The lock is then left poisoned, so
  // the queued restart does nothing.
  {
    auto guard = supervisor->contents.lock();
    ASSERT_TRUE(guard);
    handle_menu_event("restart_servers", ctx);
    supervisor->contents.poison();
  }
  // The page shown is told, so the launcher can start its flow over.
  EXPECT_EQ(host.scripts.back(), "window.dispatchEvent(new Event('glimmora:restart-servers'))");
  // With one worker, a task posted now runs after the queued restart, so waiting on its promise
  // ensures the restart has already run.
  std::promise<void> drained;
  pool.post([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_TRUE(supervisor->contents.poisoned());
  // The restart found the lock poisoned and did nothing, so no child processes were started.
  EXPECT_TRUE((*supervisor).contents.unsafe_value().children.empty());
}

}  // namespace
}  // namespace glimmora::menu
