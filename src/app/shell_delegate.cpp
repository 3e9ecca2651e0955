#include "app/shell_delegate.hpp"

#include "app/setup_failure_text.hpp"

#include "backend/readiness.hpp"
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

void ShellDelegate::setup(platform::SetupDone done) {
  done(run_setup_hook(ctx_, SetupInputs{paths::app_cache_dir(), credentials_}));
}

std::optional<platform::FailureDialogText> ShellDelegate::setup_failure_dialog(const std::string& failure) {
  auto d = app::setup_failure_dialog(locale_language(), failure);
  return platform::FailureDialogText{d.title, d.heading, d.body, d.button};
}

void ShellDelegate::close_requested() { on_close_requested(ctx_); }
void ShellDelegate::exit_requested() { on_exit_event(ctx_); }
void ShellDelegate::exit() { on_exit_event(ctx_); }
void ShellDelegate::menu_event(const std::string& id) { menu::handle_menu_event(id, ctx_); }

page::Origins shell_origins(bool development, const std::string& development_url) {
  page::Origins origins;
  origins.backend = std::string(backend::kBackendBaseUrl);
  if (development) origins.development = development_url;
  origins.cloud = GLIMMORA_CLOUD_ORIGIN;
  return origins;
}

}  // namespace glimmora::app
