#pragma once
// Where the window may go and what may leave it: the navigation rules and
// the guard in front of the system opener (mailto:, tel:, web addresses in a
// new window). Plain rules, no toolkit.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/host.hpp"

namespace glimmora::page {

enum class Route {
  Load,            // let the web view load it
  OpenExternally,  // hand it to the system opener, keep the window where it is
  Refuse,          // neither
};

// `new_window`: target "_blank", window.open, or a link clicked with Ctrl,
// Shift or the middle button. Such requests never open inside the window:
// http, https, mailto and tel go to the system opener, anything else is
// refused. In place, mailto and tel go to the opener too (the window cannot
// show them), file: and unknown schemes are refused.
Route classify_navigation(std::string_view url, bool new_window);

// At most `burst` launches at once, then one more per `refill`.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimit(int burst, Clock::duration refill) : burst_(burst), refill_(refill), tokens_(burst) {}
  bool take(Clock::time_point now);

 private:
  int burst_;
  Clock::duration refill_;
  double tokens_;
  Clock::time_point last_{};
  bool started_ = false;
};

// Decides navigations and hands the outside ones to the opener. Nothing
// leaves for the opener without a user action (a click, a key): WebKit does
// not say which frame asked, so a gesture is the one sign that the user, not
// a frame of any origin, wants it. Launches are rate-limited besides. Each
// kind of refusal is logged once per page.
class NavigationGuard {
 public:
  using Opener = std::function<Result<void>(const std::string& target)>;
  using Clock = RateLimit::Clock;

  explicit NavigationGuard(Opener opener, RateLimit limit = RateLimit(8, std::chrono::seconds(1)),
                           std::function<Clock::time_point()> now = Clock::now);

  platform::Navigation decide(const platform::NavigationRequest& request);
  // A new page in the window: its refusals are logged anew.
  void page_changed();

 private:
  void refuse_once(bool& logged, const std::string& uri, const char* why);

  Opener opener_;
  RateLimit limit_;
  std::function<Clock::time_point()> now_;
  bool logged_gesture_ = false;
  bool logged_rate_ = false;
};

// The user's languages from the locale names GLib reports (most preferred
// first, e.g. "zh_TW.UTF-8", "zh_TW", "zh", "C") as web language tags for the
// web view ("zh-TW", "zh"): codesets and modifiers dropped, "C"/"POSIX" left
// out, repeats removed. Pages read them as navigator.languages.
std::vector<std::string> web_languages(const std::vector<std::string>& locale_names);

// The log line for an ended web process.
std::string web_process_end_text(platform::WebProcessEnd why);

}  // namespace glimmora::page
