// The application menu drawn from the plain MenuBar data. One GMenu is set as the
// menu bar once; set_menu rebuilds its items in place, because installing a
// second model does not relabel a window that already exists (GTK 4.8).
// Every item is an application action: custom items carry their id as the
// action's target, standard items map to what GTK and the web view offer.
#include <string>

#include "assets/assets.hpp"
#include "core/paths.hpp"
#include "core/version.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using Impl = HostState;

struct StandardAction {
  Standard item;
  const char* action;
  const char* accels[2];
};

// Linux has no application hiding: Hide minimizes the window (the closest
// equivalent), Hide Others and Show All have nothing to act on, do nothing and
// are left out of the menu.
constexpr StandardAction kStandard[] = {
    {Standard::About, "about", {nullptr}},
    {Standard::Hide, "hide", {nullptr}},
    {Standard::HideOthers, "hide-others", {nullptr}},
    {Standard::ShowAll, "show-all", {nullptr}},
    {Standard::Quit, "quit", {"<Control>q", nullptr}},
    {Standard::Undo, "undo", {"<Control>z", nullptr}},
    {Standard::Redo, "redo", {"<Control><Shift>z", nullptr}},
    {Standard::Cut, "cut", {"<Control>x", nullptr}},
    {Standard::Copy, "copy", {"<Control>c", nullptr}},
    {Standard::Paste, "paste", {"<Control>v", nullptr}},
    {Standard::SelectAll, "select-all", {"<Control>a", nullptr}},
    {Standard::Minimize, "minimize", {"<Control>m", nullptr}},
    {Standard::Maximize, "maximize", {nullptr}},
    {Standard::CloseWindow, "close-window", {"<Control>w", nullptr}},
};

// Linux has no application hiding besides minimising: items that would do
// nothing are not shown (their actions stay, for anyone who activates them).
bool shown_on_linux(Standard item) { return item != Standard::HideOthers && item != Standard::ShowAll; }

const char* action_of(Standard item) {
  for (const auto& s : kStandard) {
    if (s.item == item) return s.action;
  }
  return nullptr;
}

void editing(Impl& s, const char* command) {
  if (s.view) webkit_web_view_execute_editing_command(s.view, command);
}

// The licence installed beside the program (share/glimmora/LICENSE), else
// its first line.
std::string licence_text() {
  if (auto dir = paths::resource_dir()) {
    g_str_ptr text;
    if (g_file_get_contents((*dir / "LICENSE").c_str(), text.out(), nullptr, nullptr)) return text.get();
  }
  return "Proprietary software. Copyright (c) Brevaro. All rights reserved.";
}

void show_about(Impl& s) {
  g_object_ptr<GdkTexture> logo;
  if (auto png = assets::load("/brevaro-logo.png"); png && png->path == "/brevaro-logo.png") {
    g_bytes_ptr bytes{g_bytes_new(png->body.data(), png->body.size())};
    logo.reset(gdk_texture_new_from_bytes(bytes.get(), nullptr));
  }
  gtk_show_about_dialog(s.window, "program-name", s.config.title.c_str(), "version", app_version(), "logo", logo.get(),
                        "comments", "AI short-drama production studio · AI 短剧自动化生产工作台", "website",
                        "https://brevaro.studio", "website-label", "brevaro.studio", "copyright", "© Brevaro",
                        "license-type", GTK_LICENSE_CUSTOM, "license", licence_text().c_str(), "wrap-license", TRUE,
                        nullptr);
}

void on_standard(GSimpleAction* action, GVariant*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  std::string name = g_action_get_name(G_ACTION(action));
  if (name == "about") {
    show_about(s);
  } else if (name == "hide" || name == "minimize") {
    if (s.window) gtk_window_minimize(s.window);
  } else if (name == "hide-others" || name == "show-all") {
    // Nothing to act on (see kStandard).
  } else if (name == "quit") {
    s.begin_exit();
  } else if (name == "undo") {
    editing(s, WEBKIT_EDITING_COMMAND_UNDO);
  } else if (name == "redo") {
    editing(s, WEBKIT_EDITING_COMMAND_REDO);
  } else if (name == "cut") {
    editing(s, WEBKIT_EDITING_COMMAND_CUT);
  } else if (name == "copy") {
    editing(s, WEBKIT_EDITING_COMMAND_COPY);
  } else if (name == "paste") {
    editing(s, WEBKIT_EDITING_COMMAND_PASTE);
  } else if (name == "select-all") {
    editing(s, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (name == "maximize") {
    if (s.window) {
      if (gtk_window_is_maximized(s.window)) {
        gtk_window_unmaximize(s.window);
      } else {
        gtk_window_maximize(s.window);
      }
    }
  } else if (name == "close-window") {
    s.close_main_window();
  }
}

void on_custom(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (!parameter) return;
  std::string id = g_variant_get_string(parameter, nullptr);
  // Menu handling never reports errors to anyone; a failure is only logged.
  guarded("menu handler", [&] { s.delegate->menu_event(id); });
}

// GTK reads "_" in menu labels as a mnemonic marker.
std::string escape_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

void HostState::install_menu_actions() {
  for (const auto& s : kStandard) {
    g_object_ptr<GSimpleAction> action{g_simple_action_new(s.action, nullptr)};
    g_signal_connect(action.get(), "activate", G_CALLBACK(on_standard), this);
    g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(action.get()));
    if (s.accels[0]) {
      std::string detailed = std::string("app.") + s.action;
      gtk_application_set_accels_for_action(app.get(), detailed.c_str(), s.accels);
    }
  }
  g_object_ptr<GSimpleAction> custom{g_simple_action_new("custom", G_VARIANT_TYPE_STRING)};
  g_signal_connect(custom.get(), "activate", G_CALLBACK(on_custom), this);
  g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(custom.get()));
}

Result<void> HostState::render_menu(const MenuBar& bar) {
  for (const auto& sub : bar.menus) {
    for (const auto& item : sub.items) {
      if (item.kind == Item::Kind::Custom && item.id.empty()) {
        return fail("menu item \"" + item.label + "\" has no id");
      }
    }
  }
  // The launcher sets its language on every load: the same menu again is left
  // as it is, so menu bars and desktop menu proxies do not rebuild for nothing.
  if (shown_menu == bar) return {};
  shown_menu = bar;
  // Separators become section boundaries, which GTK draws as lines.
  g_menu_remove_all(menubar.get());
  for (const auto& sub : bar.menus) {
    g_object_ptr<GMenu> submenu{g_menu_new()};
    g_object_ptr<GMenu> section{g_menu_new()};
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
      }
      section.reset(g_menu_new());
    };
    for (const auto& item : sub.items) {
      if (item.kind == Item::Kind::Separator) {
        close_section();
        continue;
      }
      if (item.kind == Item::Kind::Standard && !shown_on_linux(item.standard)) continue;
      g_object_ptr<GMenuItem> entry{g_menu_item_new(escape_label(item.label).c_str(), nullptr)};
      if (item.kind == Item::Kind::Custom) {
        g_menu_item_set_action_and_target_value(entry.get(), "app.custom", g_variant_new_string(item.id.c_str()));
      } else {
        std::string action = std::string("app.") + action_of(item.standard);
        g_menu_item_set_detailed_action(entry.get(), action.c_str());
      }
      g_menu_append_item(section.get(), entry.get());
    }
    close_section();
    g_menu_append_submenu(menubar.get(), escape_label(sub.title).c_str(), G_MENU_MODEL(submenu.get()));
  }
  return {};
}

}  // namespace glimmora::platform::linux_host
