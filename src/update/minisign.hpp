#pragma once
// minisign public keys and signatures. Parsing is pure (bytes and text in,
// values out) so fuzzers can drive it; verification uses OpenSSL (Ed25519,
// BLAKE2b-512 for the prehashed form).
//
// Public key line: base64 of "Ed" + key id (8) + Ed25519 key (32).
// Signature file:
//   untrusted comment: ...
//   base64 of "Ed" or "ED" + key id (8) + signature (64)
//   trusted comment: ...
//   base64 of the global signature (64) over signature + trusted comment text
// "Ed" signs the file itself, "ED" its BLAKE2b-512 digest.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace glimmora::update {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Strict standard base64 (padding required, no whitespace).
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);
std::string base64_encode(const unsigned char* data, std::size_t size);

// Accepts the base64 form of a public-key file (as compiled in), the file's
// text, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// Accepts a signature file's text or its base64 form (as a manifest carries
// it). An address or file name in its place gets a text saying so.
Result<Signature> parse_signature(std::string_view text);

// As minisign prints key ids: the little-endian number in upper-case hex.
std::string key_id_text(const KeyId& id);

// Verifies a message held in memory, then the global signature.
Result<void> verify_bytes(const PublicKey& key, const Signature& sig, const unsigned char* data, std::size_t size);

// Verifies a whole file (mapped, not copied).
Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

// The package check the app and the release tool share: the signature text
// from a manifest against a file.
Result<void> verify_package(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file);

// BLAKE2b-512 of a byte range.
std::array<unsigned char, 64> blake2b512(const unsigned char* data, std::size_t size);

}  // namespace glimmora::update
