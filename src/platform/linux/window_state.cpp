/*
 * Reads, writes and fits the saved window state, and works out zoom steps and the key a page's
 * zoom is kept under. Parsing is lenient member by member: a missing or out-of-range member keeps
 * its default, and only text that is not a JSON object gives none. Serialising writes width/height
 * and x/y only as pairs and leaves out zoom 1.0, which matches what parsing accepts.
 * clamp_to_monitors takes such a state and fits it to the monitors present; zoom_step walks
 * kZoomSteps, and zoom_origin gives the keys of WindowState::zoom.
 */
#include "platform/linux/window_state.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/json.hpp"

namespace glimmora::platform::linux_host {
namespace {

// Sizes beyond any real screen are a damaged file, not a wish.
constexpr int kMaxDimension = 32768;
// Ctrl+plus/minus snap to these levels, and the first and last also bound the zoom values that
// parsing accepts.
constexpr std::array<double, 13> kZoomSteps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// Read as long long before the range check, so a value beyond int's range is rejected rather than
// truncated; a non-integer such as 800.5 or "800" also gives none.
std::optional<int> int_member(const Json& j, const char* key, int lo, int hi) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<long long>();
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

// Anything but a JSON true, including a missing key or the string "true", reads as false.
bool bool_member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Half-open: a monitor at x 0 with width 1920 contains x 1919 but not 1920, so neighbouring
// monitors never both claim an edge.
bool contains(const Rect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

}  // namespace

std::optional<WindowState> parse_window_state(const std::string& text) {
  // The third argument turns exceptions off, so malformed text yields a discarded value instead of
  // throwing.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  WindowState s;
  auto w = int_member(j, "width", 1, kMaxDimension);
  auto h = int_member(j, "height", 1, kMaxDimension);
  // Both or neither: a width without a valid height leaves both at 0, meaning no saved size.
  if (w && h) {
    s.width = *w;
    s.height = *h;
  }
  auto x = int_member(j, "x", -kMaxDimension, kMaxDimension);
  auto y = int_member(j, "y", -kMaxDimension, kMaxDimension);
  if (x && y) {
    s.x = x;
    s.y = y;
  }
  s.maximized = bool_member(j, "maximized");
  s.fullscreen = bool_member(j, "fullscreen");
  if (auto z = j.find("zoom"); z != j.end() && z->is_object()) {
    for (const auto& [origin, level] : z->items()) {
      if (!level.is_number()) continue;
      double v = level.get<double>();
      // 1.0 is the default and is never stored; 4.0 or 0.25 fall outside the steps and are
      // dropped.
      if (std::isfinite(v) && v >= kZoomSteps.front() && v <= kZoomSteps.back() && v != 1.0) s.zoom[origin] = v;
    }
  }
  return s;
}

std::string serialize_window_state(const WindowState& s) {
  OrderedJson j = OrderedJson::object();
  // A size of 0 means none was known, and it is left out rather than written as 0.
  if (s.width > 0 && s.height > 0) {
    j["width"] = s.width;
    j["height"] = s.height;
  }
  if (s.x && s.y) {
    j["x"] = *s.x;
    j["y"] = *s.y;
  }
  j["maximized"] = s.maximized;
  j["fullscreen"] = s.fullscreen;
  OrderedJson zoom = OrderedJson::object();
  for (const auto& [origin, level] : s.zoom) {
    if (level != 1.0) zoom[origin] = level;
  }
  j["zoom"] = std::move(zoom);
  return j.dump(2) + "\n";
}

WindowState clamp_to_monitors(WindowState s, const std::vector<Rect>& monitors, int min_width, int min_height) {
  // Without monitors there is nothing to test a position against, so only the size survives.
  if (monitors.empty()) {
    s.x.reset();
    s.y.reset();
    return s;
  }
  int max_w = 0;
  int max_h = 0;
  for (const auto& m : monitors) {
    max_w = std::max(max_w, m.width);
    max_h = std::max(max_h, m.height);
  }
  if (s.width > 0 && s.height > 0) {
    // min/max keep the bounds ordered as std::clamp requires: min_width 800 and monitors 1920 and
    // 1280 wide give [800, 1920], so 2500 becomes 1920 and 600 becomes 800; min_width 2000 gives
    // [1920, 2000].
    s.width = std::clamp(s.width, std::min(min_width, max_w), std::max(min_width, max_w));
    s.height = std::clamp(s.height, std::min(min_height, max_h), std::max(min_height, max_h));
  }
  if (s.x && s.y) {
    // The top edge must be reachable: look for a monitor under its left end,
    // middle or right end.
    const Rect* home = nullptr;
    int w = s.width > 0 ? s.width : min_width;
    // The first monitor found wins, the left end before the middle and right end.
    for (int probe : {*s.x, *s.x + w / 2, *s.x + w - 1}) {
      for (const auto& m : monitors) {
        if (!home && contains(m, probe, *s.y)) home = &m;
      }
    }
    if (!home) {
      s.x.reset();
      s.y.reset();
    } else {
      int h = s.height > 0 ? s.height : min_height;
      // With a 1920×1080 monitor at 0,0 and w 1000, x 1500 becomes 920; a window wider than its
      // monitor gets x = home->x through the std::max.
      s.x = std::clamp(*s.x, home->x, std::max(home->x, home->x + home->width - w));
      s.y = std::clamp(*s.y, home->y, std::max(home->y, home->y + home->height - h));
    }
  }
  return s;
}

double zoom_step(double current, int direction) {
  if (direction == 0) return 1.0;
  if (direction > 0) {
    for (double step : kZoomSteps) {
      // The 1e-6 margin keeps a stored 1.1 from matching itself: up from 1.1 gives 1.25, up from
      // 1.05 gives 1.1, down from 1.05 gives 1.0.
      if (step > current + 1e-6) return step;
    }
    // Already at or beyond the largest step: the level stays at 3.0.
    return kZoomSteps.back();
  }
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
    if (*it < current - 1e-6) return *it;
  }
  return kZoomSteps.front();
}

std::string zoom_origin(const std::string& uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  std::string origin = uri.substr(0, host_end);
  // Drop credentials: they are no part of the origin and must not be stored.
  auto at = origin.find('@', scheme_end + 3);
  if (at != std::string::npos) origin = origin.substr(0, scheme_end + 3) + origin.substr(at + 1);
  if (origin.size() == scheme_end + 3) return {};
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

}  // namespace glimmora::platform::linux_host
