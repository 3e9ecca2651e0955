/*
 * Tests for spawning child processes: run_capture returns the child's output, run_quiet returns
 * its exit status, and exit_description turns a status into text. A child must inherit no
 * descriptor beyond the three standard ones, and a failed start reports the OS error with its
 * number.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace glimmora::proc {
namespace {

TEST(Process, ChildrenGetOnlyTheStandardStreams) {
  // A descriptor opened without close-on-exec, as some libraries do.
  int leaky = ::open("/dev/null", O_RDONLY);
  // At least 3 means this is not one of the standard streams.
  ASSERT_GE(leaky, 3);
  // The child shell checks whether the same descriptor number exists in its own process.
  auto out = run_capture("/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(leaky) + " && echo leaked || echo clean"});
  ::close(leaky);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->out, "clean\n");
}

TEST(Process, ExitDescriptionsAndStartFailures) {
  auto ok = run_quiet("/bin/sh", {"-c", "exit 0"});
  auto three = run_quiet("/bin/sh", {"-c", "exit 3"});
  // A child killed by a signal has no exit code, so it is described as None.
  auto killed = run_quiet("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(ok && three && killed);
  EXPECT_EQ(exit_description(*ok), "Some(0)");
  EXPECT_EQ(exit_description(*three), "Some(3)");
  EXPECT_EQ(exit_description(*killed), "None");
  auto missing = run_quiet("/nonexistent/tool", {});
  ASSERT_FALSE(missing);
  // Starting a missing program fails as an error rather than as an exit status.
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace glimmora::proc
