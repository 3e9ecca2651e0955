// Navigations, the opener's guard and the web view's languages, without a display.
#include <gtest/gtest.h>

#include "page/web_policy.hpp"

namespace glimmora::page {
namespace {

using namespace std::chrono_literals;

// Each URL is classified in place and as a new window: http and https load in place but go to the
// outside browser as new windows; the custom scheme and about:blank load only in place; mailto and
// tel always go outside; file, ftp, javascript and schemeless text are always refused; scheme case
// does not matter.
TEST(WebPolicy, NavigationsAndNewWindows) {
  struct Case {
    const char* url;
    Route in_place;
    Route new_window;
  } cases[] = {
      {"http://127.0.0.1:5679/", Route::Load, Route::OpenExternally},
      {"https://cloud.brevaro.studio/login?from=desktop", Route::Load, Route::OpenExternally},
      {"HTTPS://EXAMPLE.COM", Route::Load, Route::OpenExternally},
      {"glimmora://localhost/index.html", Route::Load, Route::Refuse},
      {"mailto:a@example.com", Route::OpenExternally, Route::OpenExternally},
      {"tel:+1", Route::OpenExternally, Route::OpenExternally},
      {"file:///etc/passwd", Route::Refuse, Route::Refuse},
      {"ftp://example.com/", Route::Refuse, Route::Refuse},
      {"javascript:alert(1)", Route::Refuse, Route::Refuse},
      {"about:blank", Route::Load, Route::Refuse},
      {"no scheme at all", Route::Refuse, Route::Refuse},
      {"", Route::Refuse, Route::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_navigation(c.url, false), c.in_place) << c.url;
    EXPECT_EQ(classify_navigation(c.url, true), c.new_window) << c.url;
  }
}

// The guard gets an opener that records targets, a limit of three plus one per second, and a clock
// the test moves by hand. In the cases the second flag acts as the new-window request and the
// third as the user action: nothing opens without the user action, and a refused file URL is left
// without being opened.
TEST(WebPolicy, OutsideAddressesNeedAUserActionAndAreRateLimited) {
  std::vector<std::string> opened;
  auto now = RateLimit::Clock::time_point{} + 1h;
  NavigationGuard guard([&](const std::string& t) -> Result<void> { opened.push_back(t); return {}; },
                        RateLimit(3, 1s), [&] { return now; });
  using platform::Navigation;
  struct Case {
    platform::NavigationRequest request;
    Navigation verdict;
    bool opens;
  } cases[] = {
      {{"http://127.0.0.1:5679/", false, false}, Navigation::Load, false},
      {{"mailto:a@example.com", false, false}, Navigation::Leave, false},  // no user action: a frame's loop
      {{"https://example.com/", true, false}, Navigation::Leave, false},
      {{"mailto:a@example.com", false, true}, Navigation::Leave, true},
      {{"https://example.com/", true, true}, Navigation::Leave, true},
      {{"file:///etc/passwd", true, true}, Navigation::Leave, false},
  };
  for (const auto& c : cases) {
    auto before = opened.size();
    EXPECT_EQ(guard.decide(c.request), c.verdict) << c.request.url;
    EXPECT_EQ(opened.size() - before, c.opens ? 1u : 0u) << c.request.url;
  }
  // Burst of three (two used), then one per second.
  for (int i = 0; i < 5; ++i) guard.decide({"tel:1", false, true});
  EXPECT_EQ(opened.size(), 3u);
  // One second refills one place, so tel:2 opens and tel:3, sent at the same instant, is dropped.
  now += 1s;
  guard.decide({"tel:2", false, true});
  guard.decide({"tel:3", false, true});
  EXPECT_EQ(opened.back(), "tel:2");
  EXPECT_EQ(opened.size(), 4u);
}

// Codeset and modifier suffixes are stripped, the underscore becomes a hyphen, repeats keep their
// first position, and C, POSIX and C.UTF-8 give nothing: zh_TW.UTF-8, zh_TW, zh.UTF-8, zh, C
// become zh-TW, zh.
TEST(WebPolicy, LocaleNamesBecomeWebLanguages) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {{"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "C"}, {"zh-TW", "zh"}},
      {{"de_DE@euro", "de_DE", "de", "C"}, {"de-DE", "de"}},
      {{"en_US.UTF-8", "en_US", "en", "C"}, {"en-US", "en"}},
      {{"C"}, {}},
      {{"POSIX", "C.UTF-8"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(web_languages(c.names), c.tags) << c.names.front();
}

// Each end reason gets its own window-log line, both ending with the launcher shown again.
TEST(WebPolicy, WebProcessEndTexts) {
  EXPECT_EQ(web_process_end_text(platform::WebProcessEnd::Crashed),
            "[window] the web process crashed; showing the launcher again");
  EXPECT_EQ(web_process_end_text(platform::WebProcessEnd::ExceededMemoryLimit),
            "[window] the web process exceeded its memory limit; showing the launcher again");
}

}  // namespace
}  // namespace glimmora::page
