// Native half of the page bridge: the user scripts, the message handler in
// the bridge's isolated world, the origin check, and events to pages.
//
// Only the isolated world can post to the handler, and it stamps each message
// with its frame's own origin, so the check below cannot be talked around by
// a page (a foreign iframe inside an allowed page has its own origin and is
// refused). A message reaches nothing but the dispatcher's command table and
// the confirmation dialog.
#include <algorithm>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/linux/bridge_scripts.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using Impl = HostState;

// One page call waiting for its answer. Answers go out on the main thread;
// a call dropped without one is rejected rather than left hanging.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (reply_ && !g_main_context_is_owner(g_main_context_default())) {
      // Dropped on a worker: WebKit may only be touched on the main thread.
      auto* orphan = new PendingReply(std::exchange(reply_, nullptr), context_, adopt);
      g_idle_add_once([](gpointer p) { delete static_cast<PendingReply*>(p); }, orphan);
      return;
    }
    if (reply_) reject("the shell dropped the call");
    g_object_unref(context_);
  }

  // `json` is the reply's JSON text; the bridge script parses it.
  void resolve(const std::string& json) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }
  void reject(const std::string& text) {
    if (!reply_) return;
    // The page gets a C string: keep every byte after a NUL and keep it UTF-8.
    std::string safe = utf8::lossy(text);
    for (std::size_t at = safe.find('\0'); at != std::string::npos; at = safe.find('\0', at))
      safe.replace(at, 1, "\xEF\xBF\xBD");
    webkit_script_message_reply_return_error_message(reply_, safe.c_str());
    release();
  }

 private:
  struct Adopt {};
  static constexpr Adopt adopt{};
  // Takes over references already held.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, Adopt) : reply_(reply), context_(context) {}

  void release() {
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string string_member(const Json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  char* text = jsc_value_to_json(value, 0);
  Json msg = Json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!msg.is_object()) {
    pending->reject("invalid bridge message");
    return TRUE;
  }
  auto kind = string_member(msg, "kind");
  auto origin = string_member(msg, "origin");

  if (kind == "invoke") {
    auto cmd = string_member(msg, "cmd");
    if (std::find(s.allowed_origins.begin(), s.allowed_origins.end(), origin) == s.allowed_origins.end()) {
      // The name comes from an untrusted page: quoted and cut short, so it
      // can neither forge log lines nor flood the log.
      std::string shown = Json(cmd.substr(0, 100)).dump(-1, ' ', false, Json::error_handler_t::replace);
      log::warn(log::kApp, "[bridge] refused " + shown + " from origin " + origin);
      pending->reject(refusal_text(cmd, origin));
      return TRUE;
    }
    Json args = msg.contains("args") ? msg["args"] : Json(nullptr);
    try {
      s.dispatcher.dispatch(cmd, std::move(args), [pending](bridge::Reply r) {
        if (r) {
          pending->resolve(to_json_text(*r));
        } else {
          pending->reject(r.error());
        }
      });
    } catch (const std::exception& e) {
      pending->reject(e.what());
    }
    return TRUE;
  }
  if (kind == "confirm") {
    // Any page may ask, as with the browser's own confirm(); the answer is
    // only the user's choice.
    s.show_dialog("confirm", string_member(msg, "message"),
                  [pending](bool accepted) { pending->resolve(accepted ? "true" : "false"); });
    return TRUE;
  }
  pending->reject("invalid bridge message");
  return TRUE;
}

}  // namespace

void HostState::install_bridge() {
  WebKitUserScript* main_world =
      webkit_user_script_new(kBridgeMainWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      kBridgeIsolatedWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, isolated);
  webkit_user_content_manager_add_script(content, main_world);
  webkit_user_script_unref(isolated);
  webkit_user_script_unref(main_world);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);
}

void HostState::emit_event(const std::string& event, const std::string& payload_json) {
  // Dispatched from the bridge's own world; the detail is a JSON text.
  std::string detail = "{\"event\":" + Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) +
                       ",\"payload\":" + payload_json + "}";
  std::string script = std::string("window.dispatchEvent(new CustomEvent('") + kBridgeEventName +
                       "', { detail: " + Json(detail).dump(-1, ' ', false, Json::error_handler_t::replace) +
                       " }));";
  evaluate(script, kBridgeWorld);
}

}  // namespace glimmora::platform::linux_host
