#include "page/page_bridge.hpp"

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "page/bridge_scripts.hpp"

namespace glimmora::page {
namespace {

// Refusal log lines per page: enough to see what happened, never a flood.
constexpr std::size_t kLoggedOrigins = 16;

std::string string_member(const Json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool top_member(const Json& msg) {
  auto it = msg.find("top");
  return it != msg.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

PageBridge::PageBridge(Rights rights, bridge::Dispatcher& dispatcher, DialogQueue::Show show, Limits limits)
    : rights_(std::move(rights)),
      dispatcher_(dispatcher),
      limits_(limits),
      dialogs_(std::move(show), limits.max_waiting_dialogs, limits.max_dialog_text) {}

platform::PageScripts PageBridge::scripts() const {
  return {main_world_script(rights_.facilities()), isolated_world_script(rights_, limits_), std::string(kBridgeWorld),
          std::string(kBridgeHandler)};
}

void PageBridge::refused(const std::string& cmd, const std::string& origin) {
  if (logged_.count(origin) || logged_.size() >= kLoggedOrigins) return;
  logged_.insert(origin);
  // The name and origin come from a page: quoted and cut short, so they can
  // neither forge log lines nor flood the log.
  auto quote = [](const std::string& s) {
    return Json(cut_text(s, 100)).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  log::warn(log::kApp, "[bridge] refused " + quote(cmd) + " from origin " + cut_text(origin, 100));
}

void PageBridge::receive(std::string_view text, const std::shared_ptr<platform::PageReply>& reply) {
  // The isolated world bounds the arguments; the envelope adds a little.
  // Checked again here so nothing deep or huge reaches the parser.
  if (text.size() > limits_.max_args_text * 3 + 4096 || !within_depth(text, limits_.max_depth + 1)) {
    reply->reject("invalid bridge message");
    return;
  }
  Json msg = Json::parse(text, nullptr, false);
  if (!msg.is_object()) {
    reply->reject("invalid bridge message");
    return;
  }
  auto kind = string_member(msg, "kind");
  auto origin = string_member(msg, "origin");
  bool top = top_member(msg);

  if (kind == "invoke") {
    auto cmd = string_member(msg, "cmd");
    if (!top || !rights_.allows(origin, cmd)) {
      refused(cmd, origin);
      reply->reject(refusal_text(cut_text(cmd, limits_.max_echo), cut_text(origin, limits_.max_echo)));
      return;
    }
    Json args = msg.contains("args") ? std::move(msg["args"]) : Json(nullptr);
    std::size_t max_error = limits_.max_error_text;
    try {
      dispatcher_.dispatch(cmd, std::move(args), [reply, max_error](bridge::Reply r) {
        if (r) {
          reply->resolve(to_json_text(*r));
        } else {
          reply->reject(cut_text(r.error(), max_error));
        }
      });
    } catch (const std::exception& e) {
      reply->reject(cut_text(e.what(), max_error));
    }
    return;
  }
  if (kind == "alert" || kind == "confirm") {
    bool confirm = kind == "confirm";
    if (!top || !rights_.has_row(origin)) {
      reply->resolve(confirm ? "false" : "null");
      return;
    }
    if (!confirm) {
      // alert returns at once; the dialog stays up on its own.
      reply->resolve("null");
      dialogs_.request(platform::DialogKind::Alert, string_member(msg, "message"), nullptr);
      return;
    }
    dialogs_.request(platform::DialogKind::Confirm, string_member(msg, "message"),
                     [reply](bool accepted) { reply->resolve(accepted ? "true" : "false"); });
    return;
  }
  if (kind == "refused") {
    refused(string_member(msg, "cmd"), origin);
    reply->resolve("null");
    return;
  }
  reply->reject("invalid bridge message");
}

}  // namespace glimmora::page
