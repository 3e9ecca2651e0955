/*
 * Checks utf8::valid and utf8::lossy against one table of byte strings, where each case gives
 * whether the bytes are valid and the exact text lossy must produce.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace glimmora::utf8 {
namespace {

TEST(Utf8, ValidityAndReplacementTable) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // In lossy output, an overlong, surrogate or out-of-range form becomes one replacement per byte.
  // A truncated form, whether at the end or before ASCII, becomes a single replacement for its two
  // bytes.
  const std::vector<Case> cases = {
      {"empty", "", true, ""},
      {"ascii", "abc", true, "abc"},
      {"two, three and four byte forms", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"stray continuation byte", "a\x80" "b", false, "a" + R + "b"},
      {"overlong slash", "\xC0\xAF", false, R + R},
      {"surrogate half", "\xED\xA0\x80", false, R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"truncated three-byte form at the end", "x\xE4\xB8", false, "x" + R},
      {"truncated form before ascii", "\xE4\xB8z", false, R + "z"},
      {"0xFF", "\xFF", false, R},
      {"NUL is valid", std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid(c.bytes), c.valid);
    EXPECT_EQ(lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace glimmora::utf8
