#pragma once
// Just enough Unicode for checking texts from pages: UTF-8 decoding with the
// usual treatment of ill-formed bytes, and the White_Space and control sets.
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/utf8.hpp"

namespace glimmora::shell::text {

// Decodes the code point at s[i] and advances i (ill-formed bytes: nullopt).
using utf8::next_code_point;

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// General category Cc: C0 controls and DEL through the C1 controls.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace glimmora::shell::text
