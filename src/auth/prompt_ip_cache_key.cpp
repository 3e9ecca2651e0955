#include "auth/prompt_ip_cache_key.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <future>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace glimmora::auth {
namespace {

constexpr std::size_t kNewKeyBytes = 32;

// 32 bytes from OpenSSL's CSPRNG, each as two lowercase hex digits, high half
// first.
Result<std::string> new_key() {
  std::array<unsigned char, kNewKeyBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256] = "no random bytes available";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    return fail(reason);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    key.push_back(kDigits[b >> 4]);
    key.push_back(kDigits[b & 0x0F]);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

void warn(std::string_view what, const Error& error) {
  log::warn(log::kAuth, "[prompt-ip] " + std::string(what) + " → memory-only cache: " + error.message);
}

}  // namespace

std::optional<std::string> prompt_ip_cache_key(CredentialStore& store) {
  auto entry = Entry::open(store, kService, kPromptKeyAccount);
  if (!entry) {
    warn("keychain entry unavailable", entry.error());
    return std::nullopt;
  }

  auto stored = entry->get();
  if (!stored) {
    warn("keychain read failed", stored.error());
    return std::nullopt;
  }
  // Only the length decides: a short key (or none) is replaced.
  std::optional<std::string>& current = *stored;
  if (current && current->size() >= kPromptKeyMinBytes) return std::move(current);

  auto key = new_key();
  if (!key) {
    warn("key generation failed", key.error());
    return std::nullopt;
  }
  if (auto written = entry->set(*key); !written) {
    OPENSSL_cleanse(key->data(), key->size());
    warn("keychain store failed", written.error());
    return std::nullopt;
  }
  return std::move(*key);
}

std::function<std::optional<std::string>()> prompt_ip_cache_key_ahead(std::shared_ptr<CredentialStore> store) {
  using Answer = std::optional<std::string>;
  auto ahead = std::make_shared<std::optional<std::future<Answer>>>();
  std::promise<Answer> promise;
  auto answer = promise.get_future();
  try {
    // Detached: an exit that comes first need not wait for the store.
    std::thread([store, promise = std::move(promise)]() mutable {
      Answer key;
      try {
        key = prompt_ip_cache_key(*store);
      } catch (...) {
        // As with a store that cannot be used: the backend keeps its cache in memory.
      }
      promise.set_value(std::move(key));
    }).detach();
    *ahead = std::move(answer);
  } catch (const std::system_error&) {
    // No thread to spare: the first call asks the store itself.
  }
  return [store = std::move(store), ahead]() -> Answer {
    if (*ahead) {
      auto first = std::move(**ahead);
      ahead->reset();
      return first.get();
    }
    return prompt_ip_cache_key(*store);
  };
}

}  // namespace glimmora::auth
