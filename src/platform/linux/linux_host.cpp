// The GtkApplication, the window "main" and the process lifecycle: single
// instance, set-up hook, close and exit order, signals, and the Host
// operations other threads use (posting to the main loop, events, scripts).
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <exception>
#include <memory>
#include <unistd.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/startup_trace.hpp"
#include "page/bridge_scripts.hpp"
#include "page/web_policy.hpp"
#include "platform/linux/host_impl.hpp"
#include "platform/linux/shell_application.hpp"
#include "platform/linux/window_habits.hpp"
#include "platform/linux/window_state.hpp"

namespace glimmora::platform::linux_host {

void guarded(const char* what, const std::function<void()>& fn) {
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    log::error(log::kApp, std::string("[window] ") + what + " failed: " + e.what());
  } catch (...) {
    log::error(log::kApp, std::string("[window] ") + what + " failed");
  }
}

namespace {

using Impl = HostState;

WindowHabits habits_of(const HostConfig& c) {
  return {.app_id = c.application_id,
          .development = c.development,
          .min_width = c.min_width,
          .min_height = c.min_height,
          .state_file = paths::per_user_dir() / kWindowStateFile};
}

gboolean run_posted(gpointer data) {
  guarded("posted task", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Called by the application's start-up, which runs only in the instance that
// owns the name on the session bus, before GTK's own start-up: the earliest
// moment set-up may begin, beside the display's. Without a display named in
// the environment GTK is likely to give up, so set-up waits for it to
// succeed (on_startup). Without a bus the lock file decides later (see run()).
void before_startup(GApplication* app, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  const bool display_named = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (display_named && g_application_get_dbus_connection(app)) s.tell_primary();
}

void on_startup(GApplication* app, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (g_application_get_dbus_connection(app)) s.tell_primary();  // when not already told
  install_app_icon(habits_of(s.config));
  s.install_menu_actions();
  s.menubar.reset(g_menu_new());
  gtk_application_set_menubar(s.app.get(), G_MENU_MODEL(s.menubar.get()));
  if (s.pending_menu) {
    auto menu = std::move(*s.pending_menu);
    s.pending_menu.reset();
    (void)s.render_menu(menu);
  }
}

void on_activate(GApplication*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (s.window) {
    // Another launch of the shell: show the window it would have opened.
    gtk_window_present(s.window);
    guarded("reactivation handler", [&] { s.delegate->reactivated(); });
    return;
  }
  if (s.exit_started || s.setup_failed) return;
  s.create_main_window();

  // Set-up may finish later and on another thread: the answer comes back to
  // the main loop, once.
  auto once = std::make_shared<std::atomic<bool>>(false);
  SetupDone done = [&s, once](std::optional<std::string> failure) {
    if (once->exchange(true)) return;
    if (s.on_main_thread()) {
      s.setup_finished(std::move(failure));
    } else {
      auto* state = &s;
      auto* posted = new std::function<void()>(
          [state, failure = std::move(failure)]() mutable { state->setup_finished(std::move(failure)); });
      g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, free_posted);
    }
  };
  try {
    s.delegate->setup(done);
  } catch (const std::exception& e) {
    done(std::string(e.what()));
  } catch (...) {
    done(std::string("unknown error"));
  }
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (!s.exit_started) guarded("close handler", [&] { s.delegate->close_requested(); });
  return FALSE;  // never vetoed: the window closes
}

void on_window_removed(GtkApplication*, GtkWindow* window, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (window != s.window) return;  // a dialog
  s.window = nullptr;
  s.view = nullptr;
  // With no window left the application exits.
  s.begin_exit();
}

gboolean on_terminate_signal(gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  log::info(log::kApp, "[shutdown] termination signal received, closing the window");
  s.close_main_window();
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::string address = uri ? uri : "";
  if (!s.load_traced) {
    s.load_traced = true;
    startup_trace::mark("load-finished", "uri=" + address);
  }
  guarded("load handler", [&] { s.delegate->page_loaded(address); });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    log::warn(log::kApp, std::string("[window] loading ") + (uri ? uri : "") + " failed: " + error->message);
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  WebProcessEnd why = WebProcessEnd::TerminatedByApi;
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = WebProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = WebProcessEnd::ExceededMemoryLimit;
  bool reload = false;
  guarded("web process handler", [&] { reload = s.delegate->web_process_ended(why); });
  // A fresh web process for the launcher, which starts the start-up flow
  // again against the running backend.
  if (reload && !s.exit_started && view == s.view) webkit_web_view_load_uri(view, s.start_url().c_str());
}

}  // namespace

struct LinuxHost::Impl : HostState {
  using HostState::HostState;
};

std::string HostState::start_url() const {
  return config.development ? config.development_url : std::string(kStartPage);
}

void HostState::create_main_window() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, config.web_memory_limit_mb);
  // Ended at the limit itself; the default would only ever warn.
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(memory, config.web_memory_poll_seconds);
  context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  register_schemes();

  // Pages (the launcher picks its language from them) see the user's locale.
  std::vector<std::string> names;
  for (const char* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  auto languages = page::web_languages(names);
  if (!languages.empty()) {
    std::vector<const char*> list;
    list.reserve(languages.size());
    for (const auto& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context.get(), list.data());
  }

  // A persistent session, so the launcher's localStorage survives restarts.
  auto data = paths::app_data_dir();
  auto cache = paths::app_cache_dir();
  if (data && cache) {
    session.reset(webkit_network_session_new((*data / "webkit").c_str(), (*cache / "webkit").c_str()));
  } else {
    log::warn(log::kApp, "[window] no data or cache directory; web storage lasts only for this run");
    session.reset(webkit_network_session_new_ephemeral());
  }

  content.reset(webkit_user_content_manager_new());
  install_bridge();

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session",
                                      session.get(), "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.development);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  connect_dialogs();
  connect_navigation();

  window = GTK_WINDOW(gtk_application_window_new(app.get()));
  gtk_widget_set_name(GTK_WIDGET(window), "main");
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  // On the window itself: on the web view the menu bar's height would be added.
  gtk_widget_set_size_request(GTK_WIDGET(window), config.min_width, config.min_height);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_child(window, GTK_WIDGET(view));
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), this);
  centre_on_map();
  install_window_habits(window, view, habits_of(config));

  webkit_web_view_load_uri(view, start_url().c_str());
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void HostState::close_main_window() {
  if (window) {
    gtk_window_close(window);  // the same request as the close button
  } else {
    begin_exit();
  }
}

void HostState::begin_exit() {
  if (exit_started) return;
  exit_started = true;
  if (!setup_failed) guarded("exit-requested handler", [&] { delegate->exit_requested(); });
  if (window) {
    GtkWindow* w = window;
    window = nullptr;
    view = nullptr;
    gtk_window_destroy(w);
  }
  if (!setup_failed) guarded("exit handler", [&] { delegate->exit(); });
  if (app) g_application_quit(G_APPLICATION(app.get()));
}

void HostState::setup_finished(std::optional<std::string> failure) {
  // Once the exit has begun, a set-up cut short by it is no failure to report.
  if (!failure || setup_failed || exit_started) return;
  std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", failure->c_str());
  std::fflush(stderr);
  setup_failed = true;
  exit_status = 1;
  std::optional<FailureDialogText> text;
  if (delegate) guarded("set-up failure dialog", [&] { text = delegate->setup_failure_dialog(*failure); });
  if (text) {
    show_failure_dialog(app.get(), window, *text, [this] { begin_exit(); });
  } else {
    begin_exit();
  }
}

void HostState::tell_primary() {
  if (primary_told || !delegate) return;
  primary_told = true;
  startup_trace::mark("set-up started");
  guarded("start handler", [&] { delegate->primary_started(); });
}

void HostState::evaluate(const std::string& script, const char* world) {
  if (!view) return;
  // No callback: errors in the script are of no interest to the shell.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
                                      nullptr, nullptr);
}

LinuxHost::LinuxHost(HostConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
  impl_->main_thread = std::this_thread::get_id();
}

LinuxHost::~LinuxHost() {
  auto& s = *impl_;
  for (guint& id : s.signal_sources) {
    if (id) g_source_remove(id);
    id = 0;
  }
}

int LinuxHost::run(int argc, char** argv, HostDelegate& delegate) {
  auto& s = *impl_;
  s.main_thread = std::this_thread::get_id();
  s.delegate = &delegate;
  struct Forget {
    HostState& s;
    ~Forget() { s.delegate = nullptr; }
  } forget{s};

  const std::string& id = s.config.application_id;
  prepare_desktop_identity(habits_of(s.config));
  bool valid_id = g_application_id_is_valid(id.c_str());
  if (!valid_id)
    log::warn(log::kApp, "[instance] application id " + id + " is not valid; single-instance check by lock file only");
  s.app.reset(shell_application_new(valid_id ? id.c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS, before_startup, &s));
  g_signal_connect(s.app.get(), "startup", G_CALLBACK(on_startup), &s);
  g_signal_connect(s.app.get(), "activate", G_CALLBACK(on_activate), &s);
  g_signal_connect(s.app.get(), "window-removed", G_CALLBACK(on_window_removed), &s);

  // Termination signals close the window from the start: set-up may begin
  // inside the registration, long before the event loop runs.
  s.signal_sources[0] = g_unix_signal_add(SIGTERM, on_terminate_signal, &s);
  s.signal_sources[1] = g_unix_signal_add(SIGINT, on_terminate_signal, &s);
  auto drop_signals = [&s] {
    for (guint& sid : s.signal_sources) {
      if (sid) g_source_remove(sid);
      sid = 0;
    }
  };

  g_error_ptr error;
  const bool registered = g_application_register(G_APPLICATION(s.app.get()), nullptr, error.out());
  if (!registered) {
    std::fprintf(stderr, "Failed to start the application: %s\n", error ? error->message : "registration failed");
    return 1;
  }
  // Only the program name: the shell's own arguments are not GApplication's.
  char* args[] = {argc > 0 ? argv[0] : const_cast<char*>("glimmora"), nullptr};

  if (g_application_get_is_remote(G_APPLICATION(s.app.get()))) {
    // Another instance owns the name on the session bus: it shows its window,
    // this launch ends without touching any process.
    log::info(log::kApp, "[instance] Glimmora is already running; showing its window");
    drop_signals();
    g_application_run(G_APPLICATION(s.app.get()), 1, args);
    return 0;
  }
  if (!valid_id || !g_application_get_dbus_connection(G_APPLICATION(s.app.get()))) {
    // No session bus, so no uniqueness from GApplication: a lock file stands in.
    std::string lock_path;
    int fd = acquire_instance_lock(valid_id ? id : std::string("glimmora"), lock_path);
    if (fd == -1) {
      log::info(log::kApp, "[instance] Glimmora is already running (" + lock_path + " is locked); exiting");
      return 0;
    }
    s.instance_lock.reset(fd);
  }

  // The only instance from here on (without a bus, only now that the lock
  // is held): set-up may start beside the window.
  s.tell_primary();

  int status = g_application_run(G_APPLICATION(s.app.get()), 1, args);
  drop_signals();
  return s.exit_status != 0 ? s.exit_status : status;
}

void LinuxHost::post_to_main(std::function<void()> fn) {
  // Always through the loop, also from the main thread: callers may hold
  // state that the function needs released first.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void LinuxHost::emit(const std::string& event, const OrderedJson& payload) {
  auto script = page::event_script(event, payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  post_to_main([this, script] {
    if (!impl_->bridge_world.empty()) impl_->evaluate(script, impl_->bridge_world.c_str());
  });
}

Result<void> LinuxHost::set_menu(const MenuBar& bar) {
  auto& s = *impl_;
  if (!s.on_main_thread()) return fail("the menu can only be changed on the main thread");
  if (!s.menubar) {
    // Not started yet: the menu is installed when the application starts.
    s.pending_menu = bar;
    return {};
  }
  return s.render_menu(bar);
}

void LinuxHost::eval_in_main_window(const std::string& script) {
  if (impl_->on_main_thread()) {
    impl_->evaluate(script, nullptr);
  } else {
    post_to_main([this, script] { impl_->evaluate(script, nullptr); });
  }
}

void LinuxHost::request_exit() {
  if (impl_->on_main_thread()) {
    impl_->begin_exit();
  } else {
    post_to_main([this] { impl_->begin_exit(); });
  }
}

void LinuxHost::show_dialog(DialogKind kind, const std::string& text, std::function<void(bool)> answer) {
  impl_->show_dialog(kind, text, std::move(answer));
}

void LinuxHost::load_start_page() {
  auto& s = *impl_;
  if (s.view && !s.exit_started) webkit_web_view_load_uri(s.view, s.start_url().c_str());
}

void LinuxHost::close_main_window() {
  if (impl_->on_main_thread()) {
    impl_->close_main_window();
  } else {
    post_to_main([this] { impl_->close_main_window(); });
  }
}

}  // namespace glimmora::platform::linux_host
