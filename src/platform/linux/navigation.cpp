// Where the window may go: every navigation and new-window request is put
// to the delegate, which answers load or leave (and hands outside addresses
// to the system opener itself). The shell has one window, so a request for a
// new one never gets a window object.
#include <string>

#include "core/startup_trace.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using Impl = HostState;

bool wants_new_window(WebKitPolicyDecisionType type, WebKitNavigationAction* action) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return true;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  // A link clicked with Ctrl or Shift held, or with the middle button.
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  return webkit_navigation_action_get_mouse_button(action) == 2 ||
         (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

NavigationRequest request_of(WebKitNavigationAction* action, bool new_window) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return {raw ? raw : "", new_window, webkit_navigation_action_is_user_gesture(action) != FALSE};
}

Navigation decide(Impl& s, const NavigationRequest& request) {
  Navigation verdict = Navigation::Leave;
  guarded("navigation handler", [&] { verdict = s.delegate->navigation(request); });
  return verdict;
}

// For the start-up benchmarks: when the first page, once loaded, sends the
// window on (the launcher's update gate or wizard has decided).
void trace_first_departure(const Impl& s, const NavigationRequest& request) {
  static bool traced = false;
  if (traced || !s.load_traced || request.new_window || !startup_trace::enabled()) return;
  traced = true;
  startup_trace::mark("navigation", "uri=" + request.url);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto& s = *static_cast<Impl*>(data);
  auto request = request_of(action, wants_new_window(type, action));
  if (decide(s, request) == Navigation::Load) {
    trace_first_departure(s, request);
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open asks for a new view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  (void)decide(*static_cast<Impl*>(data), request_of(action, true));
  return nullptr;
}

}  // namespace

void HostState::connect_navigation() {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
}

}  // namespace glimmora::platform::linux_host
