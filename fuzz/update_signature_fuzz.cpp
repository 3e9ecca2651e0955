// minisign signatures and public keys as a manifest or a file may carry them.
// Parsing never throws; base64 decodes what it encodes; a parsed signature
// is checked against a fixed key and package (the seed signature is a real
// one over it, so the accepting path is reached too), and one that verifies
// names that key and carries the trusted comment it was signed with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "update/minisign.hpp"

using namespace glimmora::update;

namespace {

// A throw-away key made for these seeds, and the package it signed.
constexpr std::string_view kKeyLine = "RWSPVm6B0sBzQjhL1SUQNYiXLR1XYy3VwKCfwbiiSsGww8CqIngi7FUs";
constexpr std::string_view kPackage = "package bytes\n";
constexpr std::string_view kTrustedComment = "timestamp:1765600000 file:pkg.tar.gz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto bytes = base64_decode(text)) FUZZ_CHECK(base64_encode(bytes->data(), bytes->size()) == text);
  const std::string encoded = base64_encode(data, size);
  auto decoded = base64_decode(encoded);
  FUZZ_CHECK(decoded && decoded->size() == size && std::equal(decoded->begin(), decoded->end(), data));

  auto key = parse_public_key(text);
  FUZZ_CHECK(key || !key.error().message.empty());

  static const PublicKey fixed = *parse_public_key(kKeyLine);
  auto sig = parse_signature(text);
  FUZZ_CHECK(sig || !sig.error().message.empty());
  if (!sig) return 0;
  const auto* package = reinterpret_cast<const unsigned char*>(kPackage.data());
  if (verify_bytes(fixed, *sig, package, kPackage.size())) {
    FUZZ_CHECK(sig->key_id == fixed.key_id);
    FUZZ_CHECK(sig->trusted_comment == kTrustedComment);
  }
  if (key) (void)verify_bytes(*key, *sig, data, size);
  return 0;
}
