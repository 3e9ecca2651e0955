/*
 * Builds the store's failure errors from their fixed prefixes and checks an entry's names before
 * binding it to a store. A name that is empty or holds a NUL is refused here, before the store is
 * ever called.
 */
#include "auth/credential_store.hpp"

#include "core/utf8.hpp"

#include <cstdint>

namespace glimmora::auth {

Error platform_failure(std::string_view platform_message) {
  return Error(std::string(kPlatformFailurePrefix) + std::string(platform_message));
}

Error no_access(std::string_view platform_message) {
  return Error(std::string(kNoAccessPrefix) + std::string(platform_message));
}

Error not_utf8() { return Error(std::string(kNotUtf8Text)); }

bool is_utf8(std::string_view bytes) { return utf8::valid(bytes); }

Result<Entry> Entry::open(CredentialStore& store, std::string_view service, std::string_view account) {
  // fail takes the prefixed text, so the caller sees "Platform secure storage failure: " followed
  // by the reason.
  if (service.empty() || account.empty())
    return fail(platform_failure("an entry needs both a service and an account name").message);
  if (service.find('\0') != std::string_view::npos || account.find('\0') != std::string_view::npos)
    return fail(platform_failure("entry names must not contain NUL characters").message);
  return Entry(store, service, account);
}

}  // namespace glimmora::auth
