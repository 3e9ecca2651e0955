/*
 * Answers the host's page questions by handing them on. Page scripts and messages go to the
 * PageBridge, navigations to the NavigationGuard and media paths to the given resolver. The
 * bridge's dialogs reach the host's native dialog through a forwarding callback. A finished page
 * load resets the once-per-page logging of the bridge, the guard and this object's own
 * unserved-dialog note.
 */
#include "page/page_delegate.hpp"

#include "core/log.hpp"

namespace glimmora::page {

PageDelegate::PageDelegate(platform::Host& host, Rights rights, bridge::Dispatcher& dispatcher, MediaResolver media,
                           Limits limits, NavigationGuard::Opener opener)
    : host_(host),
      bridge_(
          std::move(rights), dispatcher,
          [&host](platform::DialogKind kind, const std::string& text, std::function<void(bool)> answer) {
            host.show_dialog(kind, text, std::move(answer));
          },
          limits),
      media_(std::move(media)),
      guard_(std::move(opener)) {}

void PageDelegate::page_message(std::string_view text, std::shared_ptr<platform::PageReply> reply) {
  bridge_.receive(text, reply);
}

platform::Navigation PageDelegate::navigation(const platform::NavigationRequest& request) {
  return guard_.decide(request);
}

void PageDelegate::unserved_dialog(platform::DialogKind kind) {
  // Only the first unserved dialog on a page is logged; page_loaded clears the flag.
  if (logged_unserved_) return;
  logged_unserved_ = true;
  log::warn(log::kApp, std::string("[dialog] answered a page's ") +
                           (kind == platform::DialogKind::Confirm ? "confirm" : "alert") +
                           " without showing it: it did not come through the bridge (further ones on this page are "
                           "not logged)");
}

std::optional<std::filesystem::path> PageDelegate::resolve_media(const std::string& path) {
  // Without a resolver, no media path resolves.
  if (!media_) return std::nullopt;
  return media_(path);
}

bool PageDelegate::web_process_ended(platform::WebProcessEnd why) {
  log::warn(log::kApp, web_process_end_text(why));
  // Always true, so the start page is shown again after any end of the web process.
  return true;
}

void PageDelegate::page_loaded(const std::string&) {
  bridge_.page_changed();
  guard_.page_changed();
  logged_unserved_ = false;
}

}  // namespace glimmora::page
