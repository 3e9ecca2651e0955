#pragma once
// UTF-8 checks for text that comes from outside: environment variables, tool
// output, child processes' log lines and file names.
#include <string>
#include <string_view>

namespace glimmora::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool valid(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace glimmora::utf8
