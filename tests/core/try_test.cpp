/*
 * Tests the TRY macro with Result: it yields the value on success, or returns the error unchanged
 * from the enclosing function, even when the value types differ. The trace string records how far
 * each call got, showing that steps after a failure never run.
 */
#include "core/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace glimmora {
namespace {

Result<int> parse_digit(char c) {
  // fail converts to a failed Result of whatever type the function returns.
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

Result<void> check_even(int n) {
  if (n % 2) return fail("odd: " + std::to_string(n));
  return {};
}

// Two digits, the second even; any failure passes through unchanged.
Result<int> two_digits(const std::string& s, std::string& trace) {
  // On failure TRY returns from two_digits right away, so the trace appends after it are skipped.
  int tens = TRY(parse_digit(s.at(0)));
  trace += "t";
  int ones = TRY(parse_digit(s.at(1)));
  trace += "o";
  TRY(check_even(ones));
  trace += "e";
  return tens * 10 + ones;
}

TEST(Try, YieldsValuesAndReturnsTheFirstError) {
  struct Case {
    const char* input;
    int value;           // when ok
    const char* error;   // else
    const char* trace;   // how far it got
  };
  // For example, "4y" parses the tens digit, appends t, then fails on y, so the trace is "t"; "43"
  // gets to "to" and fails the even check.
  const Case cases[] = {
      {"42", 42, nullptr, "toe"},
      {"x2", 0, "not a digit: x", ""},
      {"4y", 0, "not a digit: y", "t"},
      {"43", 0, "odd: 3", "to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string trace;
    auto r = two_digits(c.input, trace);
    EXPECT_EQ(trace, c.trace);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.value);
    }
  }
}

TEST(Try, KeepsTheCauseChainAndWorksAcrossValueTypes) {
  // fail with a second Error records it as the cause; chain() joins the messages with ": ".
  auto inner = []() -> Result<std::string> { return fail("spawn failed", Error("No such file or directory")); };
  auto outer = [&]() -> Result<void> {
    // TRY returns a failed Result<void> carrying the inner error; the next line runs only if it
    // does not.
    auto s = TRY(inner());
    ADD_FAILURE() << "went on after " << s;
    return {};
  };
  auto r = outer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "spawn failed: No such file or directory");
}

TEST(Try, MovesTemporariesAndCopiesNamedResults) {
  auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
  auto take = [&]() -> Result<int> {
    // A move-only value comes out of a temporary Result.
    std::unique_ptr<int> p = TRY(make());  // move-only value comes out of the temporary
    return *p;
  };
  EXPECT_EQ(take().value(), 7);

  const Result<std::string> named = std::string("kept");
  auto copy = [&]() -> Result<std::size_t> {
    // A named Result is copied from, so it still holds "kept" afterwards.
    std::string s = TRY(named);
    return s.size();
  };
  EXPECT_EQ(copy().value(), 4u);
  EXPECT_EQ(named.value(), "kept");
}

}  // namespace
}  // namespace glimmora
