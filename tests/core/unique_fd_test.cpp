/*
 * Checks that UniqueFd owns one raw descriptor at a time. It closes the descriptor when destroyed,
 * when reset, and when move-assigned over a descriptor it already holds. Moving it or calling
 * release hands ownership on without closing anything, and close reports the system call's result
 * once.
 */
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace glimmora {
namespace {

// fcntl with F_GETFD fails with EBADF only when the number names no open descriptor, so any other
// outcome counts as open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

UniqueFd open_null() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

TEST(UniqueFd, ClosesWhenTheOwnerGoes) {
  int raw;
  {
    auto fd = open_null();
    ASSERT_TRUE(fd);
    raw = fd.get();
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, MoveHandsOnOneOwner) {
  auto a = open_null();
  int raw = a.get();
  UniqueFd b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), raw);

  UniqueFd c = open_null();
  int replaced = c.get();
  c = std::move(b);  // the old one is closed, the moved one kept
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing) {
  int raw;
  {
    auto fd = open_null();
    raw = fd.release();
    EXPECT_FALSE(fd);
  }
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFd, CloseReportsTheResultOnce) {
  auto fd = open_null();
  int raw = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd);
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(fd.close(), 0);  // nothing held: nothing to report

  // Closing a number that was never opened passes the system call's -1 and EBADF through instead
  // of hiding them.
  UniqueFd stale(1 << 20);  // never opened
  errno = 0;
  EXPECT_EQ(stale.close(), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(UniqueFd, ResetClosesTheOldOne) {
  auto fd = open_null();
  int old = fd.get();
  auto other = open_null();
  // other gives up its descriptor first, so fd becomes its only owner and other's destructor
  // closes nothing.
  fd.reset(other.release());
  EXPECT_FALSE(is_open(old));
  EXPECT_TRUE(fd);
  fd.reset();
  EXPECT_FALSE(fd);
}

}  // namespace
}  // namespace glimmora
