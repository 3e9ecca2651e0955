// The refresh-token commands over a store that waits, as one behind a keyring
// unlock prompt does: the main thread keeps answering, and the commands'
// replies come back on it in call order once the store answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_commands.hpp"
#include "main_queue.hpp"

namespace glimmora::auth {
namespace {

// Holds every call until released (bounded, so a call made on the test's own
// thread fails the test instead of hanging it).
class WaitingStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
    auto l = wait();
    calls_.push_back("get");
    return value_;
  }
  Result<void> set(std::string_view, std::string_view, std::string_view secret) override {
    auto l = wait();
    calls_.push_back("set");
    value_ = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view, std::string_view) override {
    auto l = wait();
    calls_.push_back("remove");
    return std::exchange(value_, std::nullopt).has_value();
  }

  void release() {
    {
      std::lock_guard l(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard l(m_);
    return calls_;
  }

 private:
  std::unique_lock<std::mutex> wait() {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(60), [&] { return open_; });
    return l;
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::string> calls_;
  std::optional<std::string> value_;
};

TEST(AuthCommands, AWaitingStoreLeavesTheMainThreadFreeAndRepliesInCallOrder) {
  StateRegistry state;
  TaskPool pool(4);
  glimmora::testing::MainQueue main;
  ShellContext ctx{state, pool, nullptr};
  bridge::Dispatcher dispatcher(pool, main.poster());
  auto store = std::make_shared<WaitingStore>();
  register_auth_commands(dispatcher, ctx, store);
  dispatcher.main("ping", [] { return "pong"; });

  const auto main_id = std::this_thread::get_id();
  std::vector<std::string> replies;
  auto record = [&](bridge::Reply r) {
    EXPECT_EQ(std::this_thread::get_id(), main_id);
    replies.push_back(r ? r->dump() : "error: " + r.error());
  };
  dispatcher.dispatch("auth_store_refresh_token", Json{{"token", "t1"}}, record);
  dispatcher.dispatch("auth_load_refresh_token", Json::object(), record);
  dispatcher.dispatch("auth_clear_refresh_token", Json::object(), record);
  dispatcher.dispatch("auth_load_refresh_token", Json::object(), record);
  EXPECT_TRUE(replies.empty());

  // The window's other calls are answered while the store waits.
  std::optional<bridge::Reply> pong;
  dispatcher.dispatch("ping", Json::object(), [&](bridge::Reply r) { pong = std::move(r); });
  ASSERT_TRUE(pong && *pong);
  EXPECT_EQ(**pong, "pong");
  EXPECT_TRUE(store->calls().empty());

  store->release();
  main.drain_until([&] { return replies.size() == 4; });
  EXPECT_EQ(store->calls(), (std::vector<std::string>{"set", "get", "remove", "get"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"null", "\"t1\"", "null", "null"}));
}

}  // namespace
}  // namespace glimmora::auth
