#pragma once
#include <string>
#include <string_view>

namespace glimmora::media {

// MD5 (RFC 1321) of the bytes, as 32 lowercase hexadecimal digits. Names the
// cache files, so it must never change for a given key text.
std::string md5_hex(std::string_view bytes);

}  // namespace glimmora::media
