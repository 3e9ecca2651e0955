#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>

namespace glimmora {
namespace {

TEST(JsonText, ShapesAndNumbers) {
  OrderedJson record;
  record["src"] = "a\"b\n中";
  record["buckets"] = 240;
  record["samples"] = OrderedJson::array({0.1, 1.0, -0.0, 1e21, 5e-324, std::nan(""), nullptr, true});
  record["nested"] = OrderedJson::object({{"z", OrderedJson::array()}, {"a", OrderedJson::object()}});
  record["bad"] = std::string("x\xff");
  EXPECT_EQ(to_json_text(record),
            "{\"src\":\"a\\\"b\\n中\",\"buckets\":240,\"samples\":[0.1,1,-0,1e+21,5e-324,null,null,true],"
            "\"nested\":{\"z\":[],\"a\":{}},\"bad\":\"x\xEF\xBF\xBD\"}");
}

// A float sent as the double nearest its shortest text must come out as that
// text, for every float (checked on a large random sample).
TEST(JsonText, FloatsGoOutInTheirShortestForm) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (!std::isfinite(f)) continue;
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, f).ptr;
    double d = 0;
    std::from_chars(text, end, d);
    auto out = to_json_text(OrderedJson(d));
    float back = 0;
    std::from_chars(out.data(), out.data() + out.size(), back);
    ASSERT_EQ(back, f) << out;
    ASSERT_LE(out.size(), static_cast<std::size_t>(end - text)) << out << " vs " << std::string(text, end);
  }
}

}  // namespace
}  // namespace glimmora
