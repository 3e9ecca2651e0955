#pragma once
// The host's decisions about web content, kept free of GTK so they read (and
// test) as plain rules: which origins may call shell commands, and what
// happens to a navigation or a new-window request.
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_host.hpp"

namespace glimmora::platform::linux_host {

// The embedded launcher's origin.
inline constexpr std::string_view kAssetOrigin = "glimmora://localhost";

// Origins whose frames may call commands: the embedded origin, the backend
// and, in a development build, the development server.
std::vector<std::string> allowed_origins_for(const HostConfig& config);

// "scheme://host[:port]" of an address, as location.origin spells it (default
// ports dropped, scheme and host lower-cased), or "" when it has none.
std::string origin_of(std::string_view url);

// The reply to a command sent from a frame whose origin is not allowed.
std::string refusal_text(std::string_view cmd, std::string_view origin);

// The lower-cased scheme of an address ("" when it has none).
std::string scheme_of(std::string_view url);

enum class Navigation {
  Load,            // let the web view load it
  OpenExternally,  // hand it to the system opener, keep the window where it is
  Refuse,          // neither
};

// `new_window`: target "_blank", window.open, or a link clicked with Ctrl,
// Shift or the middle button. Such requests never open inside the window:
// http, https, mailto and tel go to the system opener, anything else is
// refused. In place, mailto and tel go to the opener too (the window cannot
// show them), file: and unknown schemes are refused.
Navigation classify_navigation(std::string_view url, bool new_window);

// The user's languages from the locale names GLib reports (most preferred
// first, e.g. "zh_TW.UTF-8", "zh_TW", "zh", "C") as web language tags for the
// web view ("zh-TW", "zh"): codesets and modifiers dropped, "C"/"POSIX" left
// out, repeats removed. Pages read them as navigator.languages.
std::vector<std::string> web_languages(const std::vector<std::string>& locale_names);

}  // namespace glimmora::platform::linux_host
