#pragma once
// UTF-8 for text that comes from outside: environment variables, tool output,
// children's log lines, file names, stored secrets and page arguments.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace glimmora::utf8 {

// Decodes the code point at s[i] and advances i past it. An ill-formed
// sequence (overlong, surrogate, above U+10FFFF, truncated) is skipped as one
// maximal subpart and gives nullopt.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

// True when the bytes are well-formed UTF-8.
bool valid(std::string_view bytes);

// The bytes with every maximal ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace glimmora::utf8
