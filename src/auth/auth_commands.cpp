#include "auth/auth_commands.hpp"

#include <utility>

#include "core/try.hpp"

namespace glimmora::auth {
namespace {

// The refresh-token entry; store errors become the reply's text unchanged.
Result<Entry> refresh_entry(const std::shared_ptr<CredentialStore>& store) {
  if (!store) return std::unexpected(platform_failure("no secure storage on this platform"));
  return Entry::open(*store, kService, kRefreshTokenAccount);
}

}  // namespace

void register_auth_commands(bridge::Dispatcher& commands, ShellContext& /*context*/,
                            const std::shared_ptr<CredentialStore>& store) {
  // A store call can wait on a keyring unlock prompt: the three run off the
  // main thread, one at a time and in call order.
  commands.serial("credentials", "auth_store_refresh_token", {"token"},
                  [store](const std::string& token) -> Result<void> {
                    auto entry = TRY(refresh_entry(store));
                    return entry.set(token);
                  });

  commands.serial("credentials", "auth_load_refresh_token", [store]() -> Result<OrderedJson> {
    auto entry = TRY(refresh_entry(store));
    auto token = TRY(entry.get());
    if (!token) return OrderedJson(nullptr);
    return OrderedJson(std::move(*token));
  });

  commands.serial("credentials", "auth_clear_refresh_token", [store]() -> Result<void> {
    // Nothing stored is success too.
    auto entry = TRY(refresh_entry(store));
    TRY(entry.remove());
    return {};
  });
}

}  // namespace glimmora::auth
