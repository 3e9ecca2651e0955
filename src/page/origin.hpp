#pragma once
// Origins as pages see them ("scheme://host[:port]"), for the rights table
// and the web policy.
#include <string>
#include <string_view>

namespace glimmora::page {

// The embedded launcher's origin.
inline constexpr std::string_view kLauncherOrigin = "glimmora://localhost";

// The lower-cased scheme of an address ("" when it has none).
std::string scheme_of(std::string_view url);

// "scheme://host[:port]" of an address, as a frame's origin spells it
// (default ports dropped, scheme and host lower-cased), or "" when it has none.
std::string origin_of(std::string_view url);

}  // namespace glimmora::page
