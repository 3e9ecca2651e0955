#include "auth/auth_commands.hpp"

#include <functional>
#include <utility>

namespace glimmora::auth {
namespace {

using bridge::Args;
using bridge::Reply;
using bridge::Runs;

// Opens the refresh-token entry and runs `op` on it; store errors become the
// reply's text unchanged.
Reply with_refresh_entry(const std::shared_ptr<CredentialStore>& store,
                         const std::function<Result<OrderedJson>(const Entry&)>& op) {
  if (!store) return std::unexpected(platform_failure("no secure storage on this platform").message);
  auto entry = Entry::open(*store, kService, kRefreshTokenAccount);
  if (!entry) return std::unexpected(entry.error().message);
  auto result = op(*entry);
  if (!result) return std::unexpected(result.error().message);
  return std::move(*result);
}

}  // namespace

void register_auth_commands(bridge::Dispatcher& dispatcher, ShellContext& /*context*/,
                            std::shared_ptr<CredentialStore> store) {
  dispatcher.add({"auth_store_refresh_token", Runs::Main, [store](const Args& args) -> Reply {
                    const std::string token = args.string("token");
                    return with_refresh_entry(store, [&](const Entry& entry) -> Result<OrderedJson> {
                      if (auto written = entry.set(token); !written) return std::unexpected(written.error());
                      return OrderedJson(nullptr);
                    });
                  }});

  dispatcher.add({"auth_load_refresh_token", Runs::Main, [store](const Args&) -> Reply {
                    return with_refresh_entry(store, [](const Entry& entry) -> Result<OrderedJson> {
                      auto token = entry.get();
                      if (!token) return std::unexpected(token.error());
                      if (!*token) return OrderedJson(nullptr);
                      return OrderedJson(std::move(**token));
                    });
                  }});

  dispatcher.add({"auth_clear_refresh_token", Runs::Main, [store](const Args&) -> Reply {
                    return with_refresh_entry(store, [](const Entry& entry) -> Result<OrderedJson> {
                      // Nothing stored is success too.
                      if (auto removed = entry.remove(); !removed) return std::unexpected(removed.error());
                      return OrderedJson(nullptr);
                    });
                  }});
}

}  // namespace glimmora::auth
