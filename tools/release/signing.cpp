#include "release/signing.hpp"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium/crypto_generichash_blake2b.h>

namespace glimmora::release {

namespace {

constexpr std::size_t kSecretKeyBytes = 158;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// minisign's secret-key checksum: BLAKE2b-256 of algorithm, key id and key.
std::array<unsigned char, 32> checksum(const SecretKey& key) {
  unsigned char input[2 + 8 + 64];
  input[0] = 'E';
  input[1] = 'd';
  std::memcpy(input + 2, key.key_id.data(), 8);
  std::memcpy(input + 10, key.key.data(), 64);
  std::array<unsigned char, 32> out{};
  crypto_generichash_blake2b(out.data(), out.size(), input, sizeof input, nullptr, 0);
  return out;
}

Result<std::array<unsigned char, 64>> ed25519_sign(const SecretKey& key, const unsigned char* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.key.data(), 32));
  if (!pkey) return fail("the secret key is not an Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<unsigned char, 64> sig{};
  std::size_t sig_len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &sig_len, msg, len) != 1 || sig_len != 64)
    return fail("signing failed");
  return sig;
}

Result<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

update::PublicKey SecretKey::public_key() const {
  update::PublicKey pk;
  pk.key_id = key_id;
  std::memcpy(pk.key.data(), key.data() + 32, 32);
  return pk;
}

std::string public_key_file(const update::PublicKey& key) {
  unsigned char raw[42];
  raw[0] = 'E';
  raw[1] = 'd';
  std::memcpy(raw + 2, key.key_id.data(), 8);
  std::memcpy(raw + 10, key.key.data(), 32);
  return "untrusted comment: minisign public key " + update::key_id_text(key.key_id) + "\n" +
         update::base64_encode(raw, sizeof raw) + "\n";
}

std::string public_key_base64(const update::PublicKey& key) {
  auto file = public_key_file(key);
  return update::base64_encode(reinterpret_cast<const unsigned char*>(file.data()), file.size());
}

Result<KeyPair> generate_key_pair() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return fail("key generation failed");
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
  KeyPair pair;
  std::size_t seed_len = 32, pub_len = 32;
  if (EVP_PKEY_get_raw_private_key(pkey.get(), pair.secret.key.data(), &seed_len) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey.get(), pair.secret.key.data() + 32, &pub_len) != 1 ||
      RAND_bytes(pair.secret.key_id.data(), 8) != 1)
    return fail("key generation failed");

  unsigned char file[kSecretKeyBytes] = {0};
  file[0] = 'E';
  file[1] = 'd';
  // kdf algorithm 0: not encrypted; salt and limits stay zero.
  file[4] = 'B';
  file[5] = '2';
  std::memcpy(file + 54, pair.secret.key_id.data(), 8);
  std::memcpy(file + 62, pair.secret.key.data(), 64);
  auto sum = checksum(pair.secret);
  std::memcpy(file + 126, sum.data(), 32);
  pair.secret_file = "untrusted comment: minisign secret key\n" + update::base64_encode(file, sizeof file) + "\n";
  pair.public_file = public_key_file(pair.secret.public_key());
  return pair;
}

Result<SecretKey> parse_secret_key(std::string_view text) {
  std::string_view line;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto l = text.substr(0, nl);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!l.empty() && !l.starts_with("untrusted comment:")) {
      line = l;
      break;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  auto raw = update::base64_decode(line);
  if (!raw || raw->size() != kSecretKeyBytes) return fail("not a minisign secret key");
  const auto* b = raw->data();
  if (b[0] != 'E' || b[1] != 'd') return fail("secret key: unsupported signature algorithm");
  if (b[2] != 0 || b[3] != 0)
    return fail("secret key is password-protected; create an unencrypted one (keygen here, or minisign -G -W)");
  if (b[4] != 'B' || b[5] != '2') return fail("secret key: unsupported checksum algorithm");
  SecretKey key;
  std::memcpy(key.key_id.data(), b + 54, 8);
  std::memcpy(key.key.data(), b + 62, 64);
  // minisign -W leaves the checksum of an unencrypted key zero.
  static const unsigned char kNone[32] = {0};
  auto sum = checksum(key);
  if (std::memcmp(b + 126, kNone, 32) != 0 && std::memcmp(sum.data(), b + 126, 32) != 0)
    return fail("secret key: checksum mismatch (damaged file)");
  return key;
}

Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy) {
  if (trusted_comment.find('\n') != std::string::npos || trusted_comment.find('\r') != std::string::npos)
    return fail("the trusted comment must be one line");
  auto content = read_file(file);
  if (!content) return std::unexpected(content.error());
  const auto* data = reinterpret_cast<const unsigned char*>(content->data());
  Result<std::array<unsigned char, 64>> sig;
  if (legacy) {
    sig = ed25519_sign(key, data, content->size());
  } else {
    auto digest = update::blake2b512(data, content->size());
    sig = ed25519_sign(key, digest.data(), digest.size());
  }
  if (!sig) return std::unexpected(sig.error());
  std::string global_message(reinterpret_cast<const char*>(sig->data()), sig->size());
  global_message += trusted_comment;
  auto global = ed25519_sign(key, reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size());
  if (!global) return std::unexpected(global.error());

  unsigned char line[74];
  line[0] = 'E';
  line[1] = legacy ? 'd' : 'D';
  std::memcpy(line + 2, key.key_id.data(), 8);
  std::memcpy(line + 10, sig->data(), 64);
  return "untrusted comment: signature from glimmora-release secret key\n" + update::base64_encode(line, sizeof line) +
         "\ntrusted comment: " + trusted_comment + "\n" + update::base64_encode(global->data(), 64) + "\n";
}

}  // namespace glimmora::release
