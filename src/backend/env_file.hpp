#pragma once
// The cloud companion's ".env.local": KEY=value lines, optionally prefixed
// with "export ", values optionally in matching quotes. No escapes and no
// variable expansion; a "#" after a value belongs to the value.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimmora::backend {

using EnvEntry = std::pair<std::string, std::string>;

// Entries in file order; lines without "=" or with an empty key are skipped.
std::vector<EnvEntry> parse_env_file(std::string_view text);

}  // namespace glimmora::backend
