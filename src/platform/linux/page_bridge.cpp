// WebKit's side of the page bridge: the two user scripts, the message
// handler in the bridge's isolated world, and the replies. What a message
// means, who may send it and what it may hold is the delegate's matter
// (page::PageBridge); this file only carries texts between the two.
#include <memory>
#include <string>

#include "core/utf8.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using Impl = HostState;

using reply_ptr =
    g_ref_ptr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using user_script_ptr = g_handle<WebKitUserScript, webkit_user_script_unref>;

// One page call waiting for its answer. Answers go out on the main thread;
// a call dropped without one is rejected rather than left hanging.
class PendingReply final : public PageReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(reply_ptr::ref(reply)), context_(g_object_ptr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() override {
    if (reply_ && !g_main_context_is_owner(g_main_context_default())) {
      // Dropped on a worker: WebKit may only be touched on the main thread.
      // Without memory even for that, the reply is left unanswered (leaked)
      // rather than touched here.
      if (auto* orphan = new (std::nothrow) PendingReply(std::move(reply_), std::move(context_))) {
        g_idle_add_once([](gpointer p) { delete static_cast<PendingReply*>(p); }, orphan);
      } else {
        (void)reply_.release();
        (void)context_.release();
      }
      return;
    }
    if (reply_) reject("the shell dropped the call");
  }

  void resolve(const std::string& json) override {
    if (!reply_) return;
    g_object_ptr<JSCValue> value{jsc_value_new_string(context_.get(), json.c_str())};
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }
  void reject(const std::string& text) override {
    if (!reply_) return;
    // The page gets a C string: keep every byte after a NUL and keep it UTF-8.
    std::string safe = utf8::lossy(text);
    for (std::size_t at = safe.find('\0'); at != std::string::npos; at = safe.find('\0', at))
      safe.replace(at, 1, "\xEF\xBF\xBD");
    webkit_script_message_reply_return_error_message(reply_.get(), safe.c_str());
    reply_.reset();
  }

 private:
  // Takes over references already held.
  PendingReply(reply_ptr reply, g_object_ptr<JSCContext> context)
      : reply_(std::move(reply)), context_(std::move(context)) {}

  reply_ptr reply_;
  g_object_ptr<JSCContext> context_;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // The isolated world posts one string; anything else is not its message.
  if (!jsc_value_is_string(value)) {
    pending->reject("invalid bridge message");
    return TRUE;
  }
  g_str_ptr text{jsc_value_to_string(value)};
  std::string message = text ? text.get() : "";
  guarded("bridge message", [&] { s.delegate->page_message(message, pending); });
  return TRUE;
}

}  // namespace

void HostState::install_bridge() {
  auto scripts = delegate->page_scripts();
  bridge_world = scripts.world;
  user_script_ptr main_world{webkit_user_script_new(scripts.main_world.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)};
  user_script_ptr isolated{webkit_user_script_new_for_world(
      scripts.isolated_world.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, scripts.world.c_str(), nullptr, nullptr)};
  webkit_user_content_manager_add_script(content.get(), isolated.get());
  webkit_user_content_manager_add_script(content.get(), main_world.get());

  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), scripts.handler.c_str(),
                                                                         scripts.world.c_str());
  std::string signal = "script-message-with-reply-received::" + scripts.handler;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_bridge_message), this);
}

}  // namespace glimmora::platform::linux_host
