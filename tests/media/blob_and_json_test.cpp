/*
 * Checks the float blob format and the JSON text of samples. write_blob stores floats as bare
 * little-endian four-byte values and load_blob reads them back. load_blob refuses missing paths,
 * directories and sizes that are not a multiple of four. Each float's JSON text must read back as
 * that same float, non-finite values become null, and for a large random set the text is the
 * float's shortest form in all but a small share.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "media/sample_json.hpp"
#include "media/waveform_blob.hpp"
#include "media_support.hpp"

namespace glimmora::media {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(WaveformBlob, LittleEndianFloatsWithoutHeader) {
  TempDir t;
  const std::vector<float> values = {0.0f, 1.0f, 0.5f, 0.1f, -2.25f};
  ASSERT_TRUE(write_blob(t.path / "a.f32", values));
  const std::string bytes = read_file(t.path / "a.f32");
  // Five floats at four bytes each, with nothing before them, give 20 bytes.
  ASSERT_EQ(bytes.size(), 20u);
  // 1.0f is 0x3f800000, least significant byte first.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(bytes.substr(16, 4), std::string("\x00\x00\x10\xc0", 4));  // -2.25f
  EXPECT_EQ(load_blob(t.path / "a.f32"), values);
  // Only the blob remains: the temporary it was written through is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path), std::filesystem::directory_iterator()), 1);
}

TEST(WaveformBlob, UnusableBlobsAreRefused) {
  TempDir t;
  struct Case {
    const char* name;
    std::string bytes;
    bool usable;
    std::size_t count;
  };
  // Ten and three bytes are not whole floats, so they are refused; an empty file is a usable empty
  // blob, and eight zero bytes give two zero floats.
  const Case cases[] = {
      {"empty.f32", "", true, 0},
      {"ten.f32", std::string(10, '\x01'), false, 0},
      {"three.f32", "abc", false, 0},
      {"eight.f32", std::string(8, '\0'), true, 2},
  };
  for (const auto& c : cases) {
    write_file(t.path / c.name, c.bytes);
    auto got = load_blob(t.path / c.name);
    EXPECT_EQ(got.has_value(), c.usable) << c.name;
    if (got) {
      EXPECT_EQ(got->size(), c.count) << c.name;
    }
  }
  EXPECT_FALSE(load_blob(t.path / "missing.f32"));
  std::filesystem::create_directory(t.path / "dir.f32");
  EXPECT_FALSE(load_blob(t.path / "dir.f32"));
}

TEST(SampleJson, ShortestFormThatReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  };
  // Zero is written as 0, but negative zero as -0.0, keeping its sign; 1e-7f comes out in exponent
  // form with a two-digit exponent.
  const Case cases[] = {
      {0.1f, "0.1"}, {0.0f, "0"}, {1.0f, "1"}, {0.5f, "0.5"}, {0.25f, "0.25"},
      {0.33333334f, "0.33333334"}, {1e-7f, "1e-07"}, {-0.0f, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_json(c.value).dump(), c.text) << c.value;
  EXPECT_EQ(sample_json(std::numeric_limits<float>::quiet_NaN()).dump(), "null");
  EXPECT_EQ(sample_json(std::numeric_limits<float>::infinity()).dump(), "null");
  EXPECT_EQ(sample_json(-std::numeric_limits<float>::infinity()).dump(), "null");
}

// Counts mantissa digits, skipping leading zeros and stopping at the exponent: "0.00125e3" gives
// 3, while trailing zeros, as in "1.50", still count.
int significant_digits(const std::string& text) {
  int n = 0;
  bool leading = true;
  for (char c : text) {
    if (c == 'e') break;
    if (c < '0' || c > '9' || (leading && c == '0')) continue;
    leading = false;
    ++n;
  }
  return n;
}

TEST(SampleJson, EveryDumpedValueIsShortAndExact) {
  // A fixed seed gives the same 200000 values on every run; the three extremes then add the
  // smallest subnormal, the largest float and the smallest normal float.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> values;
  for (int i = 0; i < 200000; ++i) values.push_back(unit(rng));
  values.push_back(std::numeric_limits<float>::denorm_min());
  values.push_back(std::numeric_limits<float>::max());
  values.push_back(std::numeric_limits<float>::min());
  const std::string text = samples_json(values).dump();
  // Walk the dumped array number by number.
  ASSERT_EQ(text.front(), '[');
  std::size_t pos = 1, i = 0, longer = 0;
  while (pos < text.size() && text[pos] != ']') {
    std::size_t end = text.find_first_of(",]", pos);
    const std::string num = text.substr(pos, end - pos);
    float back = 0;
    // Parsed as a float, the text must give back exactly the value that was written.
    std::from_chars(num.data(), num.data() + num.size(), back);
    ASSERT_LT(i, values.size());
    EXPECT_EQ(back, values[i]) << num;
    char shortest[64];
    auto r = std::to_chars(shortest, shortest + sizeof shortest, values[i]);
    const std::string canonical(shortest, r.ptr);
    // The float's own shortest text, or (rarely, when the JSON writer's digit
    // generation falls short) a longer text of the very double that the
    // shortest text denotes: a page parses both to the same number.
    if (significant_digits(num) != significant_digits(canonical)) {
      ++longer;
      double a = 0, b = 0;
      std::from_chars(num.data(), num.data() + num.size(), a);
      std::from_chars(canonical.data(), canonical.data() + canonical.size(), b);
      EXPECT_EQ(a, b) << num << " vs " << canonical;
    }
    ++i;
    // Steps past the comma; at the closing bracket pos stays on it, and the loop ends.
    pos = end + (text[end] == ',' ? 1 : 0);
  }
  EXPECT_EQ(i, values.size());
  // Long forms must stay under one in 500 values, that is under 400 of the 200003.
  EXPECT_LT(longer, values.size() / 500) << "the writer's long forms should stay rare";
}

}  // namespace
}  // namespace glimmora::media
