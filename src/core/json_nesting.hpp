#pragma once
// nlohmann's parser recurses once per array or object: a JSON text from
// outside (a page, a download, a hand-edited file) is measured before it is
// parsed, so no input can exhaust the stack.
#include <cstddef>
#include <optional>
#include <string_view>

namespace glimmora {

// The offset of the first bracket that takes the nesting past `max_depth`
// (brackets inside strings do not count), or none when it stays within.
// Looks at each byte once.
std::optional<std::size_t> json_too_deep_at(std::string_view text, std::size_t max_depth);

}  // namespace glimmora
