// The first launch runs on the set-up thread: its outcome reaches whoever
// waits for it exactly once, from that thread or at once when it is over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/lifecycle.hpp"
#include "backend/supervisor.hpp"
#include "setup/source_discovery.hpp"

namespace glimmora::app {
namespace {

TEST(FirstLaunch, FailureBeforeRegistrationReachesEveryWaiter) {
  char dir[] = "/tmp/glimmora-first-launch.XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  ::setenv("GLIMMORA_VIRIV_HOME", dir, 1);  // an empty folder: no source home qualifies
  auto expected = setup::discover_backend_source();
  ASSERT_FALSE(expected);

  StateRegistry state;
  TaskPool pool(1);
  ShellContext ctx{state, pool, nullptr};
  const auto caller = std::this_thread::get_id();

  struct Case {
    const char* name;
    bool attach_late;  // after the launch is over: answered at once on this thread
  };
  for (const Case& c : {Case{"waiting before it ends", false}, Case{"asking after it ended", true}}) {
    SCOPED_TRACE(c.name);
    auto launch = FirstLaunch::start(ctx, SetupInputs{});
    if (c.attach_late) {
      EXPECT_EQ(launch->wait(), expected.error().message);
    }
    std::atomic<int> calls{0};
    std::promise<std::pair<std::optional<std::string>, std::thread::id>> got;
    finish_setup(ctx, launch, [&](std::optional<std::string> failure) {
      if (++calls == 1) got.set_value({std::move(failure), std::this_thread::get_id()});
    });
    auto [failure, thread] = got.get_future().get();
    EXPECT_EQ(failure, expected.error().message);
    if (c.attach_late) {
      EXPECT_EQ(thread, caller);
    }
    EXPECT_EQ(launch->wait(), expected.error().message);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(run_setup_hook(ctx, SetupInputs{}), expected.error().message);
  }
  EXPECT_FALSE(state.get<backend::BackendSupervisor>());
  ::unsetenv("GLIMMORA_VIRIV_HOME");
  ::rmdir(dir);
}

}  // namespace
}  // namespace glimmora::app
