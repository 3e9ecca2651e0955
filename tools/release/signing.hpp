#pragma once
// The signing side of release packages, in minisign's formats so that keys
// and signatures work with the minisign tool both ways. Secret keys are kept
// unencrypted (minisign -W); they never belong in a repository.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "update/minisign.hpp"

namespace glimmora::release {

struct SecretKey {
  update::KeyId key_id{};
  std::array<unsigned char, 64> key{};  // Ed25519 seed (32) + public key (32)

  update::PublicKey public_key() const;
};

struct KeyPair {
  SecretKey secret;
  std::string secret_file;  // text of the secret-key file
  std::string public_file;  // text of the public-key file
};

Result<KeyPair> generate_key_pair();

// The text of a public-key file as one base64 line (what a build embeds).
std::string public_key_base64(const update::PublicKey& key);
std::string public_key_file(const update::PublicKey& key);

// Reads an unencrypted minisign secret key (checksum checked).
Result<SecretKey> parse_secret_key(std::string_view text);

// A signature file's text: prehashed ("ED") unless `legacy`.
Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy = false);

}  // namespace glimmora::release
