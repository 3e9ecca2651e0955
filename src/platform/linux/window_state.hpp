#pragma once
// What the window looked like when it was last closed, kept in
// "window-state.json" in the per-user configuration folder: size, position
// (where the platform tells it), maximised and full-screen state, and the page
// zoom chosen per origin. Plain data and JSON here; no toolkit header, so the
// rules are testable without a display.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glimmora::platform::linux_host {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // both or neither; none on Wayland, where a window
  std::optional<int> y;  // cannot know or choose its place
  bool maximized = false;
  bool fullscreen = false;
  std::map<std::string, double> zoom;  // origin -> zoom level (1.0 is never stored)
};

inline constexpr const char* kWindowStateFile = "window-state.json";

// Reads the state; a missing, unreadable or malformed file gives none, and
// members that are missing or out of range are left at their defaults.
std::optional<WindowState> parse_window_state(const std::string& text);
std::string serialize_window_state(const WindowState& state);

// Fits a saved state to the monitors present now: the size is at least
// `min_size` and at most the largest monitor; a position whose top edge
// (where the title bar is) lies on no monitor is dropped (the window is then
// centred), otherwise the window is moved so it lies within that monitor.
// Without any monitor the size is kept and the position dropped.
WindowState clamp_to_monitors(WindowState state, const std::vector<Rect>& monitors, int min_width, int min_height);

// Zoom steps of Ctrl+plus / Ctrl+minus, and the zoom kept per origin.
double zoom_step(double current, int direction);  // direction: +1, -1 or 0 (reset to 1.0)
// The origin an address's zoom is kept under ("scheme://host[:port]"), empty
// for addresses without one (about:blank, data:).
std::string zoom_origin(const std::string& uri);

}  // namespace glimmora::platform::linux_host
