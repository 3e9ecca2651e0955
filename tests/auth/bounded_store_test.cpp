// The bound on store calls, over a store that waits until it is told to go
// on or is interrupted (as a Secret Service call waiting on a prompt does).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "auth/bounded_store.hpp"

namespace glimmora::auth {
namespace {

using namespace std::chrono_literals;

class WaitingStore final : public CredentialStore {
 public:
  enum class Mode { Answer, WaitForRelease, WaitForInterrupt };
  Mode mode = Mode::Answer;

  Result<std::optional<std::string>> get(std::string_view, std::string_view account) override {
    ++calls;
    if (auto failed = wait(); !failed) return std::unexpected(failed.error());
    return std::optional<std::string>("value of " + std::string(account));
  }
  Result<void> set(std::string_view, std::string_view, std::string_view secret) override {
    ++calls;
    if (auto failed = wait(); !failed) return failed;
    last_set = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view, std::string_view) override {
    ++calls;
    if (auto failed = wait(); !failed) return std::unexpected(failed.error());
    return true;
  }
  void interrupt() override {
    std::lock_guard l(m);
    ++interrupts;
    interrupted = true;
    cv.notify_all();
  }
  void release() {
    std::lock_guard l(m);
    released = true;
    cv.notify_all();
  }

  std::atomic<int> calls{0};
  std::atomic<int> interrupts{0};
  std::string last_set;

 private:
  Result<void> wait() {
    std::unique_lock l(m);
    if (mode == Mode::WaitForRelease) cv.wait(l, [&] { return released; });
    if (mode == Mode::WaitForInterrupt) {
      cv.wait(l, [&] { return interrupted; });
      interrupted = false;
      return fail("cancelled");
    }
    return {};
  }
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  bool interrupted = false;
};

TEST(BoundedStore, AnswersPassThrough) {
  auto inner = std::make_shared<WaitingStore>();
  BoundedStore store(inner, 5s);
  auto got = store.get(kService, "a");
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, "value of a");
  ASSERT_TRUE(store.set(kService, "a", "secret"));
  EXPECT_EQ(inner->last_set, "secret");
  auto removed = store.remove(kService, "a");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(inner->interrupts, 0);
}

// A call that does not answer in time gives the access text, and the store
// is asked to give up; it answers again once the platform does.
TEST(BoundedStore, UnansweredCallsFailWithTheAccessText) {
  const std::string expected = std::string(kNoAccessPrefix) + "the secret service did not answer within 0.2 s";
  struct Case {
    const char* name;
    WaitingStore::Mode mode;
  };
  for (const Case& c : {Case{"interruptible wait", WaitingStore::Mode::WaitForInterrupt},
                        Case{"wait that ignores the interruption", WaitingStore::Mode::WaitForRelease}}) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<WaitingStore>();
    inner->mode = c.mode;
    BoundedStore store(inner, 200ms);

    auto got = store.get(kService, "a");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, expected);
    auto written = store.set(kService, "a", "s");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, expected);
    auto removed = store.remove(kService, "a");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, expected);
    EXPECT_GE(inner->interrupts, 3);

    inner->mode = WaitingStore::Mode::Answer;
    inner->release();
    // Calls given up before they started are never run against the store.
    auto again = store.get(kService, "b");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(**again, "value of b");
    EXPECT_EQ(inner->last_set, "");
  }
}

// The store may go while a call it gave up on is still waiting.
TEST(BoundedStore, OutlivedByAWaitingCall) {
  auto inner = std::make_shared<WaitingStore>();
  inner->mode = WaitingStore::Mode::WaitForRelease;
  {
    BoundedStore store(inner, 100ms);
    EXPECT_FALSE(store.get(kService, "a"));
  }
  inner->release();
  EXPECT_EQ(inner->calls, 1);
}

}  // namespace
}  // namespace glimmora::auth
