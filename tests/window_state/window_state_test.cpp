// The window state file's rules, without a display: what is read back from
// it, how a kept geometry is fitted to the monitors present now, the zoom
// steps and the origin each zoom level is kept under.
#include <gtest/gtest.h>

#include "platform/linux/window_state.hpp"

namespace {

using namespace glimmora::platform::linux_host;

TEST(WindowState, ReadBack) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
    int width, height;
    bool has_position;
    bool maximized, fullscreen;
    std::size_t zooms;
  };
  const Case cases[] = {
      {"everything", R"({"width":1200,"height":800,"x":10,"y":-20,"maximized":true,"fullscreen":false,
                         "zoom":{"glimmora://localhost":1.25}})", true, 1200, 800, true, true, false, 1},
      {"not JSON", "{\"width\": ", false, 0, 0, false, false, false, 0},
      {"not an object", "[1,2]", false, 0, 0, false, false, false, 0},
      {"size of the wrong type", R"({"width":"wide","height":800})", true, 0, 0, false, false, false, 0},
      {"size beyond any screen", R"({"width":900000,"height":800})", true, 0, 0, false, false, false, 0},
      {"half a position", R"({"width":1200,"height":800,"x":10})", true, 1200, 800, false, false, false, 0},
      {"zoom out of range or 1 dropped", R"({"zoom":{"a://b":9,"c://d":1.0,"e://f":"x","g://h":0.8}})", true, 0, 0,
       false, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parse_window_state(c.text);
    ASSERT_EQ(s.has_value(), c.readable);
    if (!s) continue;
    EXPECT_EQ(s->width, c.width);
    EXPECT_EQ(s->height, c.height);
    EXPECT_EQ(s->x.has_value() && s->y.has_value(), c.has_position);
    EXPECT_EQ(s->maximized, c.maximized);
    EXPECT_EQ(s->fullscreen, c.fullscreen);
    EXPECT_EQ(s->zoom.size(), c.zooms);
  }
}

TEST(WindowState, WrittenStateReadsBackTheSame) {
  WindowState s{.width = 1300, .height = 820, .x = 40, .y = 60, .maximized = false, .fullscreen = true,
                .zoom = {{"http://127.0.0.1:5679", 1.5}}};
  auto back = parse_window_state(serialize_window_state(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1300);
  EXPECT_EQ(back->height, 820);
  EXPECT_EQ(back->x, 40);
  EXPECT_EQ(back->y, 60);
  EXPECT_TRUE(back->fullscreen);
  EXPECT_EQ(back->zoom, s.zoom);
}

TEST(WindowState, ClampedToMonitors) {
  const std::vector<Rect> one = {{0, 0, 1600, 1000}};
  const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    std::vector<Rect> monitors;
    WindowState in;
    int width, height;
    std::optional<int> x, y;
  };
  const Case cases[] = {
      {"fits as it is", one, {.width = 1200, .height = 800, .x = 100, .y = 80}, 1200, 800, 100, 80},
      {"larger than the monitor", one, {.width = 4000, .height = 3000, .x = 0, .y = 0}, 1600, 1000, 0, 0},
      {"smaller than the minimum", one, {.width = 300, .height = 200}, 1024, 700, std::nullopt, std::nullopt},
      {"on a monitor that is gone", one, {.width = 1200, .height = 800, .x = 5000, .y = 4000}, 1200, 800,
       std::nullopt, std::nullopt},
      {"hanging off the right edge", one, {.width = 1200, .height = 800, .x = 1000, .y = 100}, 1200, 800, 400, 100},
      {"title bar above the screen", one, {.width = 1200, .height = 800, .x = 100, .y = -50}, 1200, 800,
       std::nullopt, std::nullopt},
      {"on the second monitor", two, {.width = 1200, .height = 800, .x = 2000, .y = 100}, 1200, 800, 2000, 100},
      {"straddling: kept on the monitor under its left end", two, {.width = 1200, .height = 800, .x = 1500, .y = 50},
       1200, 800, 720, 50},
      {"no monitors: size kept, place dropped", {}, {.width = 1200, .height = 800, .x = 10, .y = 10}, 1200, 800,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = clamp_to_monitors(c.in, c.monitors, 1024, 700);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.x, c.x);
    EXPECT_EQ(out.y, c.y);
  }
}

TEST(WindowState, ZoomSteps) {
  struct Case {
    double from;
    int direction;
    double to;
  };
  const Case cases[] = {{1.0, +1, 1.1}, {1.1, +1, 1.25}, {1.0, -1, 0.9}, {3.0, +1, 3.0},
                        {0.5, -1, 0.5}, {1.3, -1, 1.25}, {2.2, 0, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(zoom_step(c.from, c.direction), c.to) << c.from << " " << c.direction;
}

TEST(WindowState, ZoomOrigins) {
  const std::pair<const char*, const char*> cases[] = {
      {"glimmora://localhost/index.html", "glimmora://localhost"},
      {"http://127.0.0.1:5679/projects?id=1#top", "http://127.0.0.1:5679"},
      {"HTTPS://Cloud.Example.ORG/login", "https://cloud.example.org"},
      {"https://user:secret@example.org/x", "https://example.org"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"", ""},
  };
  for (const auto& [uri, origin] : cases) EXPECT_EQ(zoom_origin(uri), origin) << uri;
}

}  // namespace
