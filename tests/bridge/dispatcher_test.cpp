/*
 * Tests for the command dispatcher: commands are registered as main, async, deferred or serial
 * bodies with named arguments, and dispatch decodes those names from a JSON object, runs the body
 * and hands a Reply to the callback through the poster. Here the poster feeds a MainQueue that the
 * test thread drains, so the test thread plays the main thread. The tests fix the exact error
 * texts for unknown commands and bad arguments, the range checks on integers, the order replies
 * arrive in, and the rule that a name may be registered only once.
 */
#include "bridge/dispatcher.hpp"

#include "main_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace glimmora::bridge {
namespace {

using glimmora::testing::MainQueue;

// Each test starts with the three main-thread commands registered in SetUp; tests add their own
// registrations on top.
struct Fixture : ::testing::Test {
  TaskPool pool{4};
  MainQueue main;
  Dispatcher d{pool, main.poster()};

  void SetUp() override {
    // A body returning Result<void> answers with JSON null, as the "extra" case in the table
    // expects.
    d.main("open_external", {"url"}, [](std::string) { return Result<void>(); });
    // maxW decodes into an optional, so an absent key and an explicit null both reach the body
    // empty and it falls back to 240.
    d.main("thumb_extract_one", {"src", "tsMs", "maxW"},
           [](std::string src, std::uint64_t ts, std::optional<std::uint32_t> max_w) {
             return src + "|" + std::to_string(ts) + "|" + std::to_string(max_w.value_or(240));
           });
    d.main("set_user_config_key", {"key", "value"},
           [](std::string key, Json value) { return OrderedJson::array({key, value.dump()}); });
  }

  // The callback runs only when the queue is drained, so got is written on this thread and the
  // loop stops as soon as a reply exists.
  Reply call(const std::string& name, Json args) {
    std::optional<Reply> got;
    d.dispatch(name, std::move(args), [&](Reply r) { got = std::move(r); });
    main.drain_until([&] { return got.has_value(); });
    return *got;
  }
};

TEST_F(Fixture, DecodingAndLookupTable) {
  struct Case {
    const char* name;
    const char* args;
    const char* expect_ok;  // dumped JSON, or nullptr
    const char* expect_err;
  };
  // Lookup is by exact name, so a different letter case is not found. Keys are matched exactly
  // (ts_ms does not satisfy tsMs), and extra keys are ignored. Integers are range-checked:
  // 18446744073709551615 is the largest u64 and passes, while 4294967296 is one past the largest
  // u32 and fails.
  const Case cases[] = {
      {"nope", "{}", nullptr, "Command nope not found"},
      {"OPEN_EXTERNAL", R"({"url":"https://x"})", nullptr, "Command OPEN_EXTERNAL not found"},
      {"open_external", "{}", nullptr,
       "invalid args `url` for command `open_external`: command open_external missing required key url"},
      {"open_external", R"({"url":5})", nullptr,
       "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string"},
      {"open_external", R"({"url":null})", nullptr,
       "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
      {"open_external", R"({"url":"https://x","extra":1})", "null", nullptr},
      {"thumb_extract_one", R"({"src":"a","ts_ms":1})", nullptr,
       "invalid args `tsMs` for command `thumb_extract_one`: command thumb_extract_one missing required key tsMs"},
      {"thumb_extract_one", R"({"src":"a","tsMs":1500})", R"("a|1500|240")", nullptr},
      {"thumb_extract_one", R"({"src":"a","tsMs":1500,"maxW":null})", R"("a|1500|240")", nullptr},
      {"thumb_extract_one", R"({"src":"a","tsMs":1500,"maxW":320})", R"("a|1500|320")", nullptr},
      {"thumb_extract_one", R"({"src":"a","tsMs":-1})", nullptr,
       "invalid args `tsMs` for command `thumb_extract_one`: invalid value: integer `-1`, expected u64"},
      {"thumb_extract_one", R"({"src":"a","tsMs":1.5})", nullptr,
       "invalid args `tsMs` for command `thumb_extract_one`: invalid type: floating point `1.5`, expected u64"},
      {"thumb_extract_one", R"({"src":"a","tsMs":18446744073709551615})", R"("a|18446744073709551615|240")", nullptr},
      {"thumb_extract_one", R"({"src":"a","tsMs":1,"maxW":4294967296})", nullptr,
       "invalid args `maxW` for command `thumb_extract_one`: invalid value: integer `4294967296`, expected u32"},
      {"thumb_extract_one", R"({"src":"a","tsMs":"1"})", nullptr,
       "invalid args `tsMs` for command `thumb_extract_one`: invalid type: string \"1\", expected u64"},
      {"set_user_config_key", R"({"key":"channel","value":null})", R"(["channel","null"])", nullptr},
      {"set_user_config_key", R"({"key":"channel"})", nullptr,
       "invalid args `value` for command `set_user_config_key`: command set_user_config_key missing required key value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    // The test text doubles as the Json argument object, parsed fresh for each case.
    auto r = call(c.name, Json::parse(c.args));
    if (c.expect_ok) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->dump(), c.expect_ok);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.expect_err);
    }
  }
}

TEST_F(Fixture, IntegersBuiltInCodeDecodeLikeParsedOnes) {
  // Json built in code stores these as signed integers, unlike the parsed ones above; both kinds
  // must decode alike.
  auto r = call("thumb_extract_one", Json{{"src", "a"}, {"tsMs", 1500}, {"maxW", 320}});  // signed ints
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "a|1500|320");
  // A negative signed integer is still rejected for an unsigned parameter, with the same wording
  // as a parsed one.
  auto neg = call("thumb_extract_one", Json{{"src", "a"}, {"tsMs", -5}});
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error(), "invalid args `tsMs` for command `thumb_extract_one`: invalid value: integer `-5`, expected u64");
}

TEST_F(Fixture, AsyncRepliesArriveInCompletionOrderOnTheMainThread) {
  auto main_id = std::this_thread::get_id();
  // Async bodies run on the pool. The 300 ms sleep lets "fast" finish first, although it was
  // dispatched second.
  d.async("slow", [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return "slow";
  });
  d.async("fast", [] { return "fast"; });
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  auto record = [&](const Reply& r) {
    order.push_back(r ? r->get<std::string>() : "error: " + r.error());
    threads.push_back(std::this_thread::get_id());
  };
  d.dispatch("slow", Json::object(), record);
  d.dispatch("fast", Json::object(), record);
  main.drain_until([&] { return order.size() == 2; });
  // Replies are posted to the main queue in completion order, not dispatch order.
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
  for (auto id : threads) EXPECT_EQ(id, main_id);
}

TEST_F(Fixture, AsyncArgumentErrorsAndDeferredBodies) {
  // Argument errors for async commands use the same text as main-thread ones.
  d.async("async_args", {"x"}, [](std::string x) { return x; });
  auto r = call("async_args", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `x` for command `async_args`: command async_args missing required key x");

  d.deferred("later", {"v"}, [](std::string v, Done done) {
    // A deferred body may call Done from any thread; only the first answer reaches the caller.
    std::thread([v, done] {
      done(OrderedJson(v));
      done(OrderedJson("second answer is dropped"));
    }).detach();
  });
  auto r2 = call("later", Json{{"v", "ok"}});
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, "ok");
}

TEST_F(Fixture, ANameRegisteredTwiceFailsTheStartNamingIt) {
  EXPECT_TRUE(d.check_registrations());
  // get_user_config is registered twice here, and open_external a second time below. The error
  // names get_user_config, whose repeat came first.
  d.main("get_user_config", [] { return "first"; });
  d.async("get_user_config", [] { return "second"; });
  d.deferred("open_external", {"url"}, [](std::string, Done) {});
  auto checked = d.check_registrations();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "command get_user_config is registered twice");
  // Dispatch keeps using the first registration of a duplicated name.
  auto r = call("get_user_config", Json::object());  // the first row stays
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "first");
}

// A body that waits (a keyring prompt, an fsync) no longer holds the main
// thread: other calls are answered meanwhile, and the queue's replies come
// back on the main thread in call order.
TEST_F(Fixture, SerialBodiesLeaveTheMainThreadFreeAndAnswerInCallOrder) {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> ran;
  // Both bodies share the "store" queue, so they run one at a time in dispatch order on pool
  // workers.
  d.serial("store", "slow_write", {"v"}, [&](std::string v) {
    std::unique_lock l(m);
    // Bounded, so a body run on the main thread fails the test below instead of hanging it.
    cv.wait_for(l, std::chrono::seconds(60), [&] { return released; });
    ran.push_back("write " + v);
    return Result<void>();
  });
  d.serial("store", "read", [&] {
    std::lock_guard l(m);
    ran.push_back("read");
    return "read";
  });
  auto main_id = std::this_thread::get_id();
  std::vector<std::string> replies;
  std::vector<std::thread::id> threads;
  auto record = [&](Reply r) {
    replies.push_back(r.value().dump());
    threads.push_back(std::this_thread::get_id());
  };
  d.dispatch("slow_write", Json{{"v", "a"}}, record);
  d.dispatch("read", Json::object(), record);
  // Nothing can be answered yet: replies travel through the main queue, which has not been
  // drained.
  EXPECT_TRUE(replies.empty());

  // This reply needs a drain of the main queue, which would hang if the blocked write were running
  // on this thread.
  auto other = call("open_external", Json{{"url", "https://x"}});  // answered while the write waits
  ASSERT_TRUE(other);
  {
    std::lock_guard l(m);
    // ran is still empty, which shows the read has not overtaken the waiting write.
    EXPECT_TRUE(ran.empty());
    released = true;
  }
  cv.notify_all();
  main.drain_until([&] { return replies.size() == 2; });
  EXPECT_EQ(ran, (std::vector<std::string>{"write a", "read"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"null", "\"read\""}));
  // Even though the bodies ran on workers, every reply was delivered on the test thread.
  for (auto id : threads) EXPECT_EQ(id, main_id);
}

}  // namespace
}  // namespace glimmora::bridge
