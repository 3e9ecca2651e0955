#include "media/sample_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace glimmora::media {

OrderedJson sample_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  // Whole numbers ("0", "1") go out as JSON integers: as doubles the writer
  // would add ".0". Minus zero keeps its sign as a double.
  if (text.find_first_of(".e") == std::string_view::npos && text != "-0") {
    std::int64_t whole = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), whole).ec == std::errc()) return OrderedJson(whole);
  }
  // Not the float widened to double (0.1f would print 0.10000000149011612)
  // but the double nearest to the float's shortest text, which the reply
  // writer (shortest round-trip digits) prints as that text.
  double d = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return OrderedJson(d);
}

OrderedJson samples_json(std::span<const float> values) {
  OrderedJson out = OrderedJson::array();
  out.get_ref<OrderedJson::array_t&>().reserve(values.size());
  for (float v : values) out.push_back(sample_json(v));
  return out;
}

}  // namespace glimmora::media
