#include "page/limits.hpp"

namespace glimmora::page {

namespace {
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
}

std::string too_large_text(std::string_view cmd, const Limits& limits) {
  return "command " + cut_text(cmd, limits.max_echo) + " refused: its arguments exceed " +
         std::to_string(limits.max_args_text) + " characters of JSON text";
}

std::string too_deep_text(std::string_view cmd, const Limits& limits) {
  return "command " + cut_text(cmd, limits.max_echo) + " refused: its arguments nest deeper than " +
         std::to_string(limits.max_depth) + " levels";
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  if (max_bytes < kEllipsis.size()) return std::string(kEllipsis.substr(0, 0));
  std::size_t end = max_bytes - kEllipsis.size();
  // Back off continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

bool within_depth(std::string_view json_text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace glimmora::page
