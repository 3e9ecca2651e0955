// Where the window may go. Pages navigate themselves freely over the web
// schemes (the launcher moves to the backend and to the cloud workspace);
// anything that would open a new window goes to the system opener instead,
// and only for http, https, mailto and tel.
#include <string>

#include "core/log.hpp"
#include "core/process.hpp"
#include "platform/host.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

bool wants_new_window(WebKitPolicyDecisionType type, WebKitNavigationAction* action) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return true;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  // A link clicked with Ctrl or Shift held, or with the middle button.
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  return webkit_navigation_action_get_mouse_button(action) == 2 ||
         (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

// Hands an address to the system opener, or refuses it; logs either way it fails.
void open_outside(const std::string& uri, Navigation verdict) {
  if (verdict == Navigation::Refuse) {
    log::warn(log::kApp, "[opener] refused to open " + uri);
    return;
  }
  if (auto started = open_with_system(uri); !started) {
    log::warn(log::kApp, "[opener] cannot open " + uri + ": " + started.error().message);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";

  auto verdict = classify_navigation(uri, wants_new_window(type, action));
  if (verdict == Navigation::Load) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    open_outside(uri, verdict);
  }
  return TRUE;
}

// window.open asks for a new view; the shell has one window, so the address
// goes outside (or nowhere) and the page gets no window object.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  open_outside(uri, classify_navigation(uri, true));
  return nullptr;
}

}  // namespace

void HostState::connect_navigation() {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
}

}  // namespace glimmora::platform::linux_host
