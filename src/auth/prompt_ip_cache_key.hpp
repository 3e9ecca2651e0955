#pragma once
// The prompt-IP cache key: a random key the backend gets in
// PROMPT_IP_CACHE_KEY before every launch, kept in the credential store so
// the same key serves every run of the backend and of the shell.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/credential_store.hpp"

namespace glimmora::auth {

// A stored key of at least this many bytes is used as it is.
inline constexpr std::size_t kPromptKeyMinBytes = 32;

// Reuses the stored key, or stores and gives a new one (32 random bytes as 64
// lowercase hex characters). Never fails: when the store cannot be used it
// logs a "[prompt-ip] ..." warning on the auth target and gives none, and the
// backend then keeps its cache in memory for that run. A new key is handed
// out only once it has been written, so the next run reads the same one.
std::optional<std::string> prompt_ip_cache_key(CredentialStore& store);

// Starts the lookup above at once, on a thread of its own, so the store's
// answer (a bus round trip, longer while it waits for an unlock) overlaps
// whatever the caller does meanwhile. The function returned gives that
// answer at its first call (waiting for it if need be) and asks the store
// afresh at every later call. Calls must not overlap.
std::function<std::optional<std::string>()> prompt_ip_cache_key_ahead(std::shared_ptr<CredentialStore> store);

}  // namespace glimmora::auth
