#pragma once
// The credential store on Linux: the freedesktop Secret Service (GNOME
// Keyring, KeePassXC, ...) through libsecret. Items carry the attributes
// "service" and "account" and live in the default collection.
#include <chrono>
#include <memory>

#include "auth/credential_store.hpp"

namespace glimmora::platform {

// The platform's credential store. Connecting to the Secret Service happens
// per operation, so a store made without a session bus still answers every
// call (with the platform failure text). Every call answers within
// auth::kStoreAnswerLimit: one the Secret Service leaves waiting (a prompt no
// one answers) fails with the access text and is cancelled.
std::shared_ptr<auth::CredentialStore> make_credential_store();
// The same with another answer limit (a test that keeps the store silent
// for as long as it needs).
std::shared_ptr<auth::CredentialStore> make_credential_store(std::chrono::milliseconds limit);

}  // namespace glimmora::platform
