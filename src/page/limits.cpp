/*
 * Builds the refusal texts for oversized or too-deep arguments and cuts page text to a byte budget
 * on a UTF-8 boundary.
 */
#include "page/limits.hpp"

#include "core/json_nesting.hpp"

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
  // A budget smaller than the ellipsis leaves no room for it, so the result is empty.
  if (max_bytes < kEllipsis.size()) return std::string(kEllipsis.substr(0, 0));
  std::size_t end = max_bytes - kEllipsis.size();
  // Back off continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

bool within_depth(std::string_view json_text, int max_depth) {
  // A negative limit refuses every text.
  return max_depth >= 0 && !json_too_deep_at(json_text, static_cast<std::size_t>(max_depth));
}

}  // namespace glimmora::page
