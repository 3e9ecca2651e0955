/*
 * Turns an ordered JSON value into compact text by walking it recursively. Arrays and objects are
 * rebuilt bracket by bracket so that every nested float goes through std::to_chars. Strings,
 * integers, booleans and null are left to the library's own compact dump, with invalid UTF-8
 * replaced.
 */
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>

namespace glimmora {
namespace {

void write(const OrderedJson& v, std::string& out) {
  switch (v.type()) {
    case OrderedJson::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) {
        out += "null";  // JSON has no NaN or infinity
        return;
      }
      char buf[64];
      // With no precision given, to_chars writes the shortest text that reads back as the same
      // double, so 0.1 comes out as "0.1".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, end);
      return;
    }
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write(item, out);
      }
      out += ']';
      return;
    }
    case OrderedJson::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Each key is dumped through a one-string value, so keys get the same quoting and escaping
        // as string values.
        out += OrderedJson(it.key()).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        out += ':';
        write(it.value(), out);
      }
      out += '}';
      return;
    }
    default:
      out += v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }
}

}  // namespace

std::string to_json_text(const OrderedJson& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace glimmora
