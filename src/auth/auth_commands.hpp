#pragma once
// Page commands for the refresh token the backend's web interface keeps in
// the credential store: auth_store_refresh_token, auth_load_refresh_token,
// auth_clear_refresh_token (off the main thread, one at a time in call order).
#include <memory>

#include "auth/credential_store.hpp"
#include "bridge/dispatcher.hpp"
#include "core/shell_context.hpp"

namespace glimmora::auth {

// `store` may be null (no secure storage on this platform): the commands then
// reply the platform failure text.
void register_auth_commands(bridge::Dispatcher& dispatcher, ShellContext& context,
                            const std::shared_ptr<CredentialStore>& store);

}  // namespace glimmora::auth
