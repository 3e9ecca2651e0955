// The prompt-IP cache key operation against a real keyring, and its store
// failure path through a store that refuses writes.
#include <gtest/gtest.h>

#include "auth/prompt_ip_cache_key.hpp"
#include "core/log.hpp"
#include "keyring_support.hpp"
#include "platform/linux/secret_store_libsecret.hpp"

namespace glimmora::auth {
namespace {

using test::LogCapture;

// True only for 64 lowercase hex digits, which is the shape these cases expect of a freshly
// generated key. A stored key that is kept may have any other shape.
bool is_new_key(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(PromptIpCacheKey, StoredKeyIsKeptOrReplacedByLength) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool kept;
  };
  // The threshold is 32 bytes, not 32 characters. "30 bytes in 10 characters" is replaced while
  // "33 bytes in 11 characters" is kept. Long content that is not hex is kept as it is.
  const Case cases[] = {
      {"nothing stored", std::nullopt, false},
      {"empty", "", false},
      {"10 characters", "0123456789", false},
      {"31 bytes", std::string(31, 'k'), false},
      {"32 bytes", std::string(32, 'k'), true},
      {"40 characters", "ABCDEFGHIJ-not-hex-at-all-but-long-enough", true},
      {"30 bytes in 10 characters", "令牌令牌令牌令牌令牌", false},
      {"33 bytes in 11 characters", "令牌令牌令牌令牌令牌令", true},
  };
  auto store = platform::make_credential_store();
  std::optional<std::string> previous_new_key;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty slot, so nothing stored by the previous case leaks in.
    // Removing must succeed even when nothing was stored.
    ASSERT_TRUE(store->remove(kService, kPromptKeyAccount));
    if (c.stored) {
      ASSERT_TRUE(store->set(kService, kPromptKeyAccount, *c.stored));
    }

    // The capture covers this case only. Its last check requires that neither the kept path nor
    // the replaced path logs an auth warning.
    LogCapture logs;
    auto key = prompt_ip_cache_key(*store);
    ASSERT_TRUE(key.has_value());
    if (c.kept) {
      EXPECT_EQ(*key, *c.stored);
    } else {
      EXPECT_TRUE(is_new_key(*key)) << *key;
      // Checks that two replacement cases never get the same key, so a fixed or reused value fails
      // here. On the first replacement previous_new_key is still empty, so the check passes
      // trivially.
      EXPECT_NE(key, previous_new_key);
      previous_new_key = key;
    }
    // What was handed out is what the next launch reads: same key, one item.
    auto stored_now = store->get(kService, kPromptKeyAccount);
    ASSERT_TRUE(stored_now.has_value()) << stored_now.error().message;
    EXPECT_EQ(*stored_now, key);
    // A second call must return the same key, which shows it reads the stored value back rather
    // than generating again.
    EXPECT_EQ(prompt_ip_cache_key(*store), key);
    // Exactly one keyring item must exist, so storing replaced the old item instead of adding a
    // second one.
    EXPECT_EQ(test::count_items(kService, kPromptKeyAccount), 1);
    EXPECT_TRUE(logs.warnings(log::kAuth).empty());
  }
}

TEST(PromptIpCacheKey, StoredBytesThatAreNotUtf8AreLeftAlone) {
  auto store = platform::make_credential_store();
  // The leading 0xFF byte makes the value invalid UTF-8 while keeping it 64 bytes long.
  const std::string stored = "\xFF" + std::string(63, 'a');
  ASSERT_TRUE(store->set(kService, kPromptKeyAccount, stored));

  LogCapture logs;
  // A failed read yields no key rather than a generated one. The store's error text ends the
  // single warning.
  EXPECT_EQ(prompt_ip_cache_key(*store), std::nullopt);
  EXPECT_EQ(logs.warnings(log::kAuth),
            std::vector<std::string>{"[prompt-ip] keychain read failed → memory-only cache: Data is not UTF-8 encoded"});
  // No key was generated over it.
  auto again = store->get(kService, kPromptKeyAccount);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Data is not UTF-8 encoded");
  // Removes the item so later tests on the same keyring do not find it.
  ASSERT_TRUE(store->remove(kService, kPromptKeyAccount));
}

// Reads work, writes are refused: a new key must not be handed out (the next
// run could not read it back) nor appear in the warning.
class RefusingWrites final : public CredentialStore {
 public:
  // Holds the last secret passed to set, so the test can check that a key was generated and never
  // logged.
  std::string attempted;
  // Always reports an empty slot, which makes the operation generate a key and try to store it.
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
    return std::optional<std::string>();
  }
  Result<void> set(std::string_view, std::string_view, std::string_view secret) override {
    attempted = secret;
    return std::unexpected(no_access("write refused by the user"));
  }
  // Reports that nothing was removed, without failing.
  Result<bool> remove(std::string_view, std::string_view) override { return false; }
};

TEST(PromptIpCacheKey, KeyWhoseWriteFailsIsNotHandedOut) {
  RefusingWrites store;
  LogCapture logs;
  EXPECT_EQ(prompt_ip_cache_key(store), std::nullopt);
  EXPECT_TRUE(is_new_key(store.attempted)) << store.attempted;
  EXPECT_EQ(logs.warnings(log::kAuth),
            std::vector<std::string>{"[prompt-ip] keychain store failed → memory-only cache: Couldn't access platform "
                                     "secure storage: write refused by the user"});
  // The refused key must not appear in any captured line, whatever its level.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find(store.attempted), std::string::npos);
}

}  // namespace
}  // namespace glimmora::auth
