// The application menu drawn from menu::MenuBar. One GMenu is set as the
// menu bar once; set_menu rebuilds its items in place, because installing a
// second model does not relabel a window that already exists (GTK 4.8).
// Every item is an application action: custom items carry their id as the
// action's target, standard items map to what GTK and the web view offer.
#include <string>

#include "assets/assets.hpp"
#include "core/paths.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using Impl = HostState;
using menu::Standard;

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
    gchar* text = nullptr;
    if (g_file_get_contents((*dir / "LICENSE").c_str(), &text, nullptr, nullptr)) {
      std::string out = text;
      g_free(text);
      return out;
    }
  }
  return "Proprietary software. Copyright (c) Brevaro. All rights reserved.";
}

void show_about(Impl& s) {
  GdkTexture* logo = nullptr;
  if (auto png = assets::load("/brevaro-logo.png"); png && png->path == "/brevaro-logo.png") {
    GBytes* bytes = g_bytes_new(png->body.data(), png->body.size());
    logo = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
  }
  gtk_show_about_dialog(s.window, "program-name", s.config.title.c_str(), "version", GLIMMORA_VERSION, "logo",
                        logo, "comments", "AI short-drama production studio · AI 短剧自动化生产工作台", "website",
                        "https://brevaro.studio", "website-label", "brevaro.studio", "copyright", "© Brevaro",
                        "license-type", GTK_LICENSE_CUSTOM, "license", licence_text().c_str(), "wrap-license", TRUE,
                        nullptr);
  if (logo) g_object_unref(logo);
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
  if (!s.callbacks.menu_event || !parameter) return;
  std::string id = g_variant_get_string(parameter, nullptr);
  try {
    s.callbacks.menu_event(id);
  } catch (...) {
    // Menu handling never reports errors to anyone.
  }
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
    GSimpleAction* action = g_simple_action_new(s.action, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_standard), this);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
    if (s.accels[0]) {
      std::string detailed = std::string("app.") + s.action;
      gtk_application_set_accels_for_action(app, detailed.c_str(), s.accels);
    }
  }
  GSimpleAction* custom = g_simple_action_new("custom", G_VARIANT_TYPE_STRING);
  g_signal_connect(custom, "activate", G_CALLBACK(on_custom), this);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(custom));
  g_object_unref(custom);
}

Result<void> HostState::render_menu(const menu::MenuBar& bar) {
  for (const auto& sub : bar.menus) {
    for (const auto& item : sub.items) {
      if (item.kind == menu::Item::Kind::Custom && item.id.empty()) {
        return fail("menu item \"" + item.label + "\" has no id");
      }
    }
  }
  // Separators become section boundaries, which GTK draws as lines.
  g_menu_remove_all(menubar);
  for (const auto& sub : bar.menus) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      }
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const auto& item : sub.items) {
      if (item.kind == menu::Item::Kind::Separator) {
        close_section();
        continue;
      }
      if (item.kind == menu::Item::Kind::Standard && !shown_on_linux(item.standard)) continue;
      GMenuItem* entry = g_menu_item_new(escape_label(item.label).c_str(), nullptr);
      if (item.kind == menu::Item::Kind::Custom) {
        g_menu_item_set_action_and_target_value(entry, "app.custom", g_variant_new_string(item.id.c_str()));
      } else {
        std::string action = std::string("app.") + action_of(item.standard);
        g_menu_item_set_detailed_action(entry, action.c_str());
      }
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    close_section();
    g_object_unref(section);
    g_menu_append_submenu(menubar, escape_label(sub.title).c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  return {};
}

}  // namespace glimmora::platform::linux_host
