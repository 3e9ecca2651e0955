/*
 * Decides where the window may go. classify_navigation picks a route from the scheme and from
 * whether a new window was asked for. NavigationGuard::decide loads in-place routes at once and
 * sends outside ones to the opener only after a user gesture and a token from its RateLimit.
 * Gesture and rate refusals are logged once per page, until page_changed.
 */
#include "page/web_policy.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "page/limits.hpp"
#include "page/origin.hpp"

namespace glimmora::page {

namespace {
// Addresses in log lines come from pages: bounded.
constexpr std::size_t kLoggedUri = 300;
}

Route classify_navigation(std::string_view url, bool new_window) {
  auto scheme = scheme_of(url);
  bool web = scheme == "http" || scheme == "https";
  bool contact = scheme == "mailto" || scheme == "tel";
  if (new_window) return web || contact ? Route::OpenExternally : Route::Refuse;
  if (contact) return Route::OpenExternally;
  if (web || scheme == "glimmora" || scheme == "glimmora-media" || scheme == "about" || scheme == "data" ||
      scheme == "blob") {
    return Route::Load;
  }
  return Route::Refuse;
}

bool RateLimit::take(Clock::time_point now) {
  // The first call starts the clock, so the bucket, built full at burst tokens, is not topped up
  // from the zero time point.
  if (!started_) {
    started_ = true;
    last_ = now;
  }
  if (now > last_) {
    // Tokens grow by the elapsed time over refill, capped at burst. With 8 and 1 s, eight launches
    // at once pass and the ninth fails; half a second later there is half a token, still too few.
    tokens_ = std::min<double>(burst_, tokens_ + std::chrono::duration<double>(now - last_) /
                                                     std::chrono::duration<double>(refill_));
    last_ = now;
  }
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

NavigationGuard::NavigationGuard(Opener opener, RateLimit limit, std::function<Clock::time_point()> now)
    : opener_(std::move(opener)), limit_(limit), now_(std::move(now)) {}

void NavigationGuard::refuse_once(bool& logged, const std::string& uri, const char* why) {
  if (logged) return;
  logged = true;
  log::warn(log::kApp, "[opener] refused to open " + cut_text(uri, kLoggedUri) + ": " + why +
                           " (further refusals on this page are not logged)");
}

platform::Navigation NavigationGuard::decide(const platform::NavigationRequest& request) {
  auto route = classify_navigation(request.url, request.new_window);
  // In-place loads skip the gesture and rate checks entirely.
  if (route == Route::Load) return platform::Navigation::Load;
  const std::string& uri = request.url;
  if (route == Route::Refuse) {
    // Refuse routes are logged on every request, not once per page.
    log::warn(log::kApp, "[opener] refused to open " + cut_text(uri, kLoggedUri));
  } else if (!request.user_gesture) {
    // The gesture is checked before a token is taken, so requests without one use up nothing.
    refuse_once(logged_gesture_, uri, "no user action asked for it");
  } else if (!limit_.take(now_())) {
    refuse_once(logged_rate_, uri, "too many in a short time");
  } else if (auto started = opener_(uri); !started) {
    log::warn(log::kApp, "[opener] cannot open " + cut_text(uri, kLoggedUri) + ": " + started.error().message);
  }
  return platform::Navigation::Leave;
}

void NavigationGuard::page_changed() {
  logged_gesture_ = false;
  logged_rate_ = false;
}

std::vector<std::string> web_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const auto& name : locale_names) {
    // Cuts off the codeset and the modifier: "sr@latin" gives "sr". An empty name gives an empty
    // tag, which is skipped.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (char& c : tag)
      if (c == '_') c = '-';
    // The first occurrence keeps its place, so the preference order is kept.
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  return out;
}

std::string web_process_end_text(platform::WebProcessEnd why) {
  const char* what = "was terminated";
  if (why == platform::WebProcessEnd::Crashed) what = "crashed";
  if (why == platform::WebProcessEnd::ExceededMemoryLimit) what = "exceeded its memory limit";
  return std::string("[window] the web process ") + what + "; showing the launcher again";
}

}  // namespace glimmora::page
