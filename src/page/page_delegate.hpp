#pragma once
// The page half of the host's delegate, shared by the shell and the window
// test program: the bridge, the dialog queue, the navigation guard, who may
// read media, and what happens when the web process ends. The lifecycle half
// (set-up, close, exit, menu) is left to the derived class.
#include <functional>
#include <optional>

#include "page/page_bridge.hpp"
#include "page/web_policy.hpp"
#include "platform/host.hpp"

namespace glimmora::page {

class PageDelegate : public platform::HostDelegate {
 public:
  using MediaResolver = std::function<std::optional<std::filesystem::path>(const std::string& path)>;

  // `host` shows the dialogs and the start page; it outlives this object.
  PageDelegate(platform::Host& host, Rights rights, bridge::Dispatcher& dispatcher, MediaResolver media,
               Limits limits = {}, NavigationGuard::Opener opener = platform::open_with_system);

  platform::PageScripts page_scripts() override { return bridge_.scripts(); }
  void page_message(std::string_view text, std::shared_ptr<platform::PageReply> reply) override;
  platform::Navigation navigation(const platform::NavigationRequest& request) override;
  void unserved_dialog(platform::DialogKind kind) override;
  bool may_read_media(std::string_view origin) override { return bridge_.rights().has_row(origin); }
  std::optional<std::filesystem::path> resolve_media(const std::string& path) override;
  bool web_process_ended(platform::WebProcessEnd why) override;
  void page_loaded(const std::string& uri) override;

 protected:
  platform::Host& host_;
  PageBridge bridge_;

 private:
  MediaResolver media_;
  NavigationGuard guard_;
  bool logged_unserved_ = false;
};

}  // namespace glimmora::page
