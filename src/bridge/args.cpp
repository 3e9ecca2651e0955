/*
 * Converts JSON argument values into strings and bounded unsigned integers, producing the bare
 * error texts that Args wraps with the key and command. A wrong JSON type yields "invalid type:
 * …", while an integer that is out of range yields "invalid value: …". Both texts describe the
 * offending value through describe_json. decode_u64 and decode_u32 share one range check and
 * differ only in their upper bound and the name they expect.
 */
#include "bridge/args.hpp"

#include <limits>

namespace glimmora::bridge {

// Integers are formatted with to_string, while floats and strings use dump, so strings appear
// quoted and escaped, e.g. "string \"x\"" or "floating point `1.5`".
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {
[[noreturn]] void invalid_type(const Json& v, std::string_view expected) {
  throw std::invalid_argument("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

// Floats, even whole ones like 3.0, are rejected as the wrong type. An unsigned value above max,
// e.g. 4294967296 for u32, gives "invalid value: integer `4294967296`, expected u32".
std::uint64_t decode_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) throw std::invalid_argument("invalid value: " + describe_json(v) + ", expected " + std::string(name));
    return n;
  }
  if (v.is_number_integer()) {
    // Parsed text stores non-negative integers as unsigned, but values built
    // in code may be signed and still fit.
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max)
      throw std::invalid_argument("invalid value: " + describe_json(v) + ", expected " + std::string(name));
    return static_cast<std::uint64_t>(n);
  }
  invalid_type(v, name);
}
}  // namespace

std::string decode_string(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

std::uint64_t decode_u64(const Json& v) { return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64"); }

// The cast cannot truncate, because values above the u32 maximum were already rejected.
std::uint32_t decode_u32(const Json& v) {
  return static_cast<std::uint32_t>(decode_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

}  // namespace glimmora::bridge
