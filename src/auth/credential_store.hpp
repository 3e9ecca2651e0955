#pragma once
// The credential store: small secrets kept in the operating system's secret
// store (Secret Service on Linux, Keychain on macOS), addressed by a service
// name and an account. Each platform implements `CredentialStore`; everything
// above it (commands, the prompt-IP cache key) is shared.
//
// Outcomes are kept apart: a value, no item for the entry (an ordinary
// outcome), or a failure carrying one of the three texts below, which pages
// see unchanged. A failure text never contains a secret.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace glimmora::auth {

inline constexpr std::string_view kService = "brevaro-studio";
inline constexpr std::string_view kRefreshTokenAccount = "refresh_token";
inline constexpr std::string_view kPromptKeyAccount = "prompt_ip_cache_key";

inline constexpr std::string_view kPlatformFailurePrefix = "Platform secure storage failure: ";
inline constexpr std::string_view kNoAccessPrefix = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kNotUtf8Text = "Data is not UTF-8 encoded";

// The platform reported a failure of its secure storage.
Error platform_failure(std::string_view platform_message);
// The secure storage cannot be used: locked, or access refused.
Error no_access(std::string_view platform_message);
// The stored bytes are not valid UTF-8.
Error not_utf8();

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
// NUL is a valid character: a token may carry one.
bool is_utf8(std::string_view bytes);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored value, or nullopt when there is no item for the entry.
  virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
  // Creates the item, or replaces the value of an existing one.
  virtual Result<void> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // True when an item was deleted, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
  // Asks a call that is waiting on the platform (from another thread) to give
  // up as soon as it can. Nothing to do for stores that never wait.
  virtual void interrupt() {}
};

// One (service, account) pair of a store. Opening checks the names only:
// both must be non-empty and free of NUL, which C-string based stores would
// otherwise cut short and so address another item. Nothing is cached: every
// operation goes to the store.
class Entry {
 public:
  static Result<Entry> open(CredentialStore& store, std::string_view service, std::string_view account);

  Result<std::optional<std::string>> get() const { return store_->get(service_, account_); }
  Result<void> set(std::string_view secret) const { return store_->set(service_, account_, secret); }
  Result<bool> remove() const { return store_->remove(service_, account_); }

 private:
  Entry(CredentialStore& store, std::string_view service, std::string_view account)
      : store_(&store), service_(service), account_(account) {}

  CredentialStore* store_;
  std::string service_;
  std::string account_;
};

}  // namespace glimmora::auth
