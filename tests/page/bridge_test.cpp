// The native half of the page protocol with a real dispatcher, without a
// display: what each message gets back, and what reaches a command body.
#include <gtest/gtest.h>

#include "page/page_bridge.hpp"

namespace glimmora::page {
namespace {

// Records the single resolve or reject the bridge gives a message; both fields stay empty while a
// dialog is still pending.
struct Answer : platform::PageReply {
  std::optional<std::string> value, error;
  void resolve(const std::string& json) override { value = json; }
  void reject(const std::string& text) override { error = text; }
};

struct Bridge : ::testing::Test {
  TaskPool pool{1};
  bridge::Dispatcher dispatcher{pool, [](std::function<void()> f) { f(); }};
  std::vector<std::string> ran;
  std::vector<std::pair<platform::DialogKind, std::string>> shown;
  std::vector<std::function<void(bool)>> open;
  std::unique_ptr<PageBridge> bridge;

  // Registers three kinds of body: marker records its raw arguments, fail turns its text argument
  // into an error, and each refresh-token command records its own name. Only the cloud origin is
  // configured.
  void SetUp() override {
    dispatcher.main("marker", [this](const bridge::Args& a) {
      ran.push_back(a.raw().dump());
      return "marked";
    });
    dispatcher.main("fail", {"text"}, [](std::string text) -> Result<void> { return fail(text); });
    for (const auto& name : kRefreshTokenCommands) {
      dispatcher.main(name, [this, name](const bridge::Args&) {
        ran.push_back(name);
        return Result<void>();
      });
    }
    Origins o;
    o.cloud = "https://cloud.example";
    bridge = std::make_unique<PageBridge>(
        *shell_rights(o, {}), dispatcher,
        [this](platform::DialogKind kind, const std::string& text, std::function<void(bool)> answer) {
          shown.emplace_back(kind, text);
          open.push_back(std::move(answer));
        });
  }

  std::shared_ptr<Answer> send(const Json& msg) { return send_text(msg.dump()); }
  // Raw text lets tests send malformed or oversized JSON that a Json value could not hold.
  std::shared_ptr<Answer> send_text(const std::string& text) {
    auto a = std::make_shared<Answer>();
    bridge->receive(text, a);
    return a;
  }
};

// Builds an invoke message; top says whether it came from the top frame.
Json invoke(const std::string& cmd, const std::string& origin, bool top, Json args = Json::object()) {
  return {{"kind", "invoke"}, {"cmd", cmd}, {"origin", origin}, {"top", top}, {"args", args}};
}

TEST_F(Bridge, CallsAreRoutedOnlyForTheTopFrameOfAnAllowedOrigin) {
  struct Case {
    Json msg;
    std::optional<std::string> value, error;
  } cases[] = {
      {invoke("marker", "glimmora://localhost", true, {{"n", 1}}), "\"marked\"", {}},
      {invoke("marker", "http://127.0.0.1:5679", true), "\"marked\"", {}},
      {invoke("marker", "http://127.0.0.1:5679", false), {},
       "command marker refused: origin http://127.0.0.1:5679 is not allowed to call shell commands"},
      {invoke("marker", "null", true), {}, "command marker refused: origin null is not allowed to call shell commands"},
      {invoke("marker", "https://cloud.example", true), {},
       "command marker refused: origin https://cloud.example is not allowed to call shell commands"},
      {invoke("auth_load_refresh_token", "https://cloud.example", true), "null", {}},
      {invoke("auth_load_refresh_token", "https://cloud.example", false), {},
       "command auth_load_refresh_token refused: origin https://cloud.example is not allowed to call shell commands"},
      {invoke("nope", "glimmora://localhost", true), {}, "Command nope not found"},
      {invoke("fail", "glimmora://localhost", true, {{"text", "bad thing"}}), {}, "bad thing"},
      {{{"kind", "other"}}, {}, "invalid bridge message"},
      {"not an object", {}, "invalid bridge message"},
  };
  // The local shell origins may call any command from the top frame. The cloud origin may call
  // only the refresh-token commands, and only from the top frame. Unknown commands and errors from
  // a body come back as rejections.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.dump());
    auto a = send(c.msg);
    EXPECT_EQ(a->value, c.value);
    EXPECT_EQ(a->error, c.error);
  }
  // Only three bodies ran: marker with {"n":1}, marker with its empty arguments dumped as "{}",
  // and the refresh-token load. Refused calls never reached a body.
  EXPECT_EQ(ran, (std::vector<std::string>{R"({"n":1})", "{}", "auth_load_refresh_token"}));
}

TEST_F(Bridge, EchoedPageInputIsCut) {
  std::string huge(100000, 'x');
  auto a = send(invoke("fail", "glimmora://localhost", true, {{"text", "source not found: " + huge}}));
  ASSERT_TRUE(a->error);
  // The error is cut to exactly max_error_text bytes, the last three of them being the ellipsis.
  EXPECT_EQ(a->error->size(), bridge->limits().max_error_text);
  EXPECT_TRUE(a->error->starts_with("source not found: xxx"));
  EXPECT_TRUE(a->error->ends_with("x\xE2\x80\xA6"));
  // A huge command name echoed in a refusal is cut too, which keeps that message under 4200 bytes.
  auto refused = send(invoke(huge, "null", true));
  ASSERT_TRUE(refused->error);
  EXPECT_LT(refused->error->size(), 4200u);
}

TEST_F(Bridge, DeepOrHugeMessagesAreRefusedBeforeParsing) {
  std::string deep = R"({"kind":"invoke","cmd":"marker","origin":"glimmora://localhost","top":true,"args":{"x":)" +
                     std::string(30000, '[') + std::string(30000, ']') + "}}";
  // 30000 levels of nested arrays are refused as an invalid message, and marker does not run. The
  // 127-level message below passes, which leaves ran with a single entry.
  EXPECT_EQ(send_text(deep)->error, "invalid bridge message");
  std::string fine = R"({"kind":"invoke","cmd":"marker","origin":"glimmora://localhost","top":true,"args":{"x":)" +
                     std::string(127, '[') + std::string(127, ']') + "}}";
  EXPECT_EQ(send_text(fine)->value, "\"marked\"");
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(Bridge, DialogsComeOnlyFromAllowedTopPagesOneAtATime) {
  auto confirm = [](const std::string& origin, bool top, const std::string& text) {
    return Json{{"kind", "confirm"}, {"origin", origin}, {"top", top}, {"message", text}};
  };
  // Other frames: no window, "no" at once.
  EXPECT_EQ(send(confirm("http://evil.example", true, "x"))->value, "false");
  EXPECT_EQ(send(confirm("glimmora://localhost", false, "x"))->value, "false");
  EXPECT_EQ(send({{"kind", "alert"}, {"origin", "null"}, {"top", true}, {"message", "x"}})->value, "null");
  EXPECT_TRUE(shown.empty());

  // The allowed page: one open, three waiting, the rest "cancelled" at once.
  auto alert = send({{"kind", "alert"}, {"origin", "glimmora://localhost"}, {"top", true}, {"message", "hello"}});
  EXPECT_EQ(alert->value, "null");  // alert returns at once
  std::vector<std::shared_ptr<Answer>> asked;
  // While the alert is open, q0 to q2 wait, and q3 and q4 are answered false at once.
  for (int i = 0; i < 5; ++i) asked.push_back(send(confirm("glimmora://localhost", true, "q" + std::to_string(i))));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, "hello");
  EXPECT_EQ(asked[3]->value, "false");
  EXPECT_EQ(asked[4]->value, "false");
  EXPECT_FALSE(asked[0]->value);
  // Closing a dialog shows the next waiting one, and each confirm resolves with the value passed
  // to its answer function.
  open[0](true);  // the alert closes: the first confirm shows
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].second, "q0");
  open[1](true);
  EXPECT_EQ(asked[0]->value, "true");
  open[2](false);
  EXPECT_EQ(asked[1]->value, "false");
  open[3](true);
  EXPECT_EQ(asked[2]->value, "true");
  EXPECT_EQ(shown.size(), 4u);
}

TEST(DialogQueue, TextsAreCutWithAnEllipsis) {
  std::vector<std::string> texts;
  // The callback answers at once, so each request shows as soon as the previous one closes.
  DialogQueue queue(
      [&](platform::DialogKind, const std::string& text, std::function<void(bool)> answer) {
        texts.push_back(text);
        answer(false);  // closes at once: the next one may show
      },
      3, 4096);
  queue.request(platform::DialogKind::Alert, std::string(2 * 1024 * 1024, 'a'), nullptr);
  std::string cjk;
  for (int i = 0; i < 2000; ++i) cjk += "\xE5\xAD\x97";  // 字
  queue.request(platform::DialogKind::Alert, cjk, nullptr);
  queue.request(platform::DialogKind::Alert, "short", nullptr);
  // With a 4096-byte limit and a three-byte ellipsis, 4093 bytes of text remain. That is 4093 'a's
  // for the first text and 1364 whole three-byte characters (4092 bytes) for the second, so the
  // cut never splits a character.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], std::string(4093, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(texts[1].size(), 4095u);  // 1364 whole characters and the ellipsis
  EXPECT_TRUE(texts[1].ends_with("\xE5\xAD\x97\xE2\x80\xA6"));
  EXPECT_EQ(texts[2], "short");
}

TEST(Limits, DepthAndCutting) {
  EXPECT_TRUE(within_depth("[[[]]]", 3));
  EXPECT_FALSE(within_depth("[[[[]]]]", 3));
  // Brackets inside string literals are not counted, even after an escaped quote, so these two
  // have depths two and one.
  EXPECT_TRUE(within_depth(R"(["[[[[[[", {"a": "{{{{"}])", 2));
  EXPECT_TRUE(within_depth(R"(["\"[[[["])", 1));
  // Stray closing brackets never make room for deeper nesting after them.
  EXPECT_FALSE(within_depth("]]]][[[[", 3));
  EXPECT_EQ(cut_text("abc", 3), "abc");
  // The limit counts bytes and includes the ellipsis, so a limit of 5 leaves "ab" plus three
  // bytes.
  EXPECT_EQ(cut_text("abcdef", 5), "ab\xE2\x80\xA6");
  // Default Limits allow 16777216 characters of argument JSON and 128 levels of nesting.
  EXPECT_EQ(too_large_text("x", Limits{}), "command x refused: its arguments exceed 16777216 characters of JSON text");
  EXPECT_EQ(too_deep_text("x", Limits{}), "command x refused: its arguments nest deeper than 128 levels");
}

}  // namespace
}  // namespace glimmora::page
