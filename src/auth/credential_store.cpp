#include "auth/credential_store.hpp"

#include <cstdint>

namespace glimmora::auth {

Error platform_failure(std::string_view platform_message) {
  return Error(std::string(kPlatformFailurePrefix) + std::string(platform_message));
}

Error no_access(std::string_view platform_message) {
  return Error(std::string(kNoAccessPrefix) + std::string(platform_message));
}

Error not_utf8() { return Error(std::string(kNotUtf8Text)); }

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
      len = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

Result<Entry> Entry::open(CredentialStore& store, std::string_view service, std::string_view account) {
  if (service.empty() || account.empty())
    return fail(platform_failure("an entry needs both a service and an account name").message);
  if (service.find('\0') != std::string_view::npos || account.find('\0') != std::string_view::npos)
    return fail(platform_failure("entry names must not contain NUL characters").message);
  return Entry(store, service, account);
}

}  // namespace glimmora::auth
