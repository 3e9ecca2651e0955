/*
 * Tests that ScopeGuard runs its callable when the scope is left: by normal end, by early return
 * or by exception unwinding. dismiss() cancels it, and guards in one scope run in reverse order of
 * declaration, like any local destructors.
 */
#include "core/scope_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glimmora {
namespace {

TEST(ScopeGuard, RunsOnEveryWayOutUnlessDismissed) {
  std::string log;
  auto leave_early = [&](bool early) {
    ScopeGuard undo = [&] { log += "u"; };
    if (early) return;
    log += "b";
  };
  leave_early(true);
  leave_early(false);
  // The early call logs only u; the full call logs b, then u at exit.
  EXPECT_EQ(log, "ubu");

  log.clear();
  {
    ScopeGuard undo = [&] { log += "u"; };
    undo.dismiss();
  }
  EXPECT_EQ(log, "");

  log.clear();
  try {
    ScopeGuard undo = [&] { log += "u"; };
    throw 1;
  } catch (int) {
    log += "c";
  }
  // The guard runs during unwinding, before the catch block.
  EXPECT_EQ(log, "uc");
}

TEST(ScopeGuard, LaterGuardsRunFirst) {
  std::string log;
  {
    ScopeGuard first = [&] { log += "1"; };
    ScopeGuard second = [&] { log += "2"; };
  }
  EXPECT_EQ(log, "21");
}

}  // namespace
}  // namespace glimmora
