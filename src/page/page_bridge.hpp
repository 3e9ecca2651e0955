#pragma once
// The native half of the page protocol: one message from the bridge's
// isolated world in, the reply out. The isolated world has already refused
// what the frame may not send; this side checks again with the origin it was
// given (a page cannot reach that world, so the origin is the frame's own),
// routes calls to the dispatcher and dialogs to the dialog queue, and keeps
// every text it sends back bounded.
//
// Messages (one JSON text each):
//   {"kind":"invoke","cmd":c,"origin":o,"top":true,"args":a}
//   {"kind":"alert"|"confirm","origin":o,"top":true,"message":m}
//   {"kind":"refused","cmd":c,"origin":o,"top":t}   (the first refusal in a frame)
// Replies: the JSON text of the value, or an error text.
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "page/dialog_queue.hpp"
#include "page/limits.hpp"
#include "page/rights.hpp"
#include "platform/host.hpp"

namespace glimmora::page {

class PageBridge {
 public:
  PageBridge(Rights rights, bridge::Dispatcher& dispatcher, DialogQueue::Show show, Limits limits = {});

  platform::PageScripts scripts() const;
  // Main thread.
  void receive(std::string_view text, const std::shared_ptr<platform::PageReply>& reply);
  // A new page in the window: refusals are logged anew.
  void page_changed() { logged_.clear(); }

  const Rights& rights() const { return rights_; }
  const Limits& limits() const { return limits_; }
  DialogQueue& dialogs() { return dialogs_; }

 private:
  void refused(const std::string& cmd, const std::string& origin);

  Rights rights_;
  bridge::Dispatcher& dispatcher_;
  Limits limits_;
  DialogQueue dialogs_;
  std::set<std::string> logged_;  // origins whose refusal was logged on this page
};

}  // namespace glimmora::page
