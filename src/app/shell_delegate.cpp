#include "app/shell_delegate.hpp"

#include "app/setup_failure_text.hpp"

#include "backend/readiness.hpp"
#include "backend/supervised_child.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "media/media_url.hpp"
#include "menu/menu_commands.hpp"

#ifndef GLIMMORA_CLOUD_ORIGIN
#error "GLIMMORA_CLOUD_ORIGIN names the cloud workspace's origin (a build setting)"
#endif

namespace glimmora::app {

ShellDelegate::ShellDelegate(platform::Host& host, ShellContext& ctx, bridge::Dispatcher& dispatcher,
                             page::Rights rights, std::shared_ptr<auth::CredentialStore> credentials)
    : PageDelegate(host, std::move(rights), dispatcher,
                   [&ctx](const std::string& path) { return media::resolve_media_request(ctx.state, path); }),
      ctx_(ctx),
      credentials_(std::move(credentials)) {}

void ShellDelegate::start_first_launch() {
  if (!launch_) launch_ = FirstLaunch::start(ctx_, SetupInputs{paths::app_cache_dir(), credentials_, kept_exit_});
}

// The first launch starts as soon as this is the only instance, beside GTK's
// and WebKit's start-up, so a second launch never clears ports or spawns.
void ShellDelegate::primary_started() { start_first_launch(); }

// The window exists; the main thread only installs the menu and goes back to
// painting it and serving the launcher page, whose commands that need the
// supervisor answer "not registered" until the launch is over.
void ShellDelegate::setup(platform::SetupDone done) {
  start_first_launch();
  finish_setup(ctx_, launch_, std::move(done));
}

std::optional<platform::FailureDialogText> ShellDelegate::setup_failure_dialog(const std::string& failure) {
  auto d = app::setup_failure_dialog(locale_language(), failure);
  return platform::FailureDialogText{d.title, d.heading, d.body, d.button};
}

// The close only marks the launch stopped, so the window goes at once; the
// exit that follows waits for it, with the window gone.
void ShellDelegate::close_requested() {
  if (launch_) (void)launch_->stop(std::chrono::milliseconds(0));
  on_close_requested(ctx_);
}
void ShellDelegate::exit_requested() {
  if (launch_ && !launch_->stop(kStopWait))
    log::warn(log::kApp, "[shutdown] set-up still running; its children end with the process");
  on_exit_event(ctx_);
}
void ShellDelegate::exit() { on_exit_event(ctx_); }
void ShellDelegate::menu_event(const std::string& id) { menu::handle_menu_event(id, ctx_); }

void ShellDelegate::page_loaded(const std::string& uri) {
  PageDelegate::page_loaded(uri);
  // A page that loaded after the backend ended learns it as a listener would
  // have; the launcher otherwise waits for its start-up timeout.
  if (const auto& payload = kept_exit_->payload()) host_.emit(std::string(backend::kExitedEvent), *payload);
}

page::Origins shell_origins(bool development, const std::string& development_url) {
  page::Origins origins;
  origins.backend = std::string(backend::kBackendBaseUrl);
  if (development) origins.development = development_url;
  origins.cloud = GLIMMORA_CLOUD_ORIGIN;
  return origins;
}

}  // namespace glimmora::app
