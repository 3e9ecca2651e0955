/*
 * Reads minisign public keys and signature files and verifies files against them with OpenSSL.
 * Both parsers first decode an outer base64 layer when the text does not begin with the untrusted
 * comment, then pull fixed-size byte fields out of the key or signature line. verify_package
 * parses the signature, then verify_file maps the file and passes its bytes to verify_bytes.
 * verify_bytes checks the key ids, then the Ed25519 signature over the data or its BLAKE2b-512
 * digest, and last the global signature over the signature plus the trusted comment.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "core/process.hpp"
#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace glimmora::update {

namespace {

// kUntrusted is only matched as a prefix, so it carries no trailing space. kTrusted includes its
// space, so the text after it is the comment alone.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Anything longer than a real signature file cannot be one.
constexpr std::size_t kMaxSignatureText = std::size_t{64} * 1024;

// Standard base64 value of one character, or -1 for anything else, including '=' and whitespace,
// which the caller handles itself.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits on '\n' and drops one trailing '\r' per line, so CRLF files parse the same. A final
// newline adds no empty line, but blank lines in the middle are kept: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    auto line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// Lowercases only s, so prefix must already be lower case; "FILE:x" matches "file:".
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && starts_with_ci(s.substr(s.size() - suffix.size()), suffix);
}

// What a release pipeline most often puts in the signature field by mistake.
bool looks_like_address(std::string_view s) {
  // A space anywhere also counts, so pasted prose gets the same message as a URL or file name.
  return s.find("://") != std::string_view::npos || starts_with_ci(s, "file:") || ends_with_ci(s, ".sig") ||
         ends_with_ci(s, ".minisig") || s.find(' ') != std::string_view::npos;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Always reads exactly 64 signature bytes from sig. Ed25519 signs the message in one shot, so
// there is no digest type and EVP_DigestVerify takes the whole message. Any OpenSSL failure,
// including key creation, counts as a bad signature.
bool ed25519_verify(const std::array<unsigned char, 32>& key, const unsigned char* sig, const unsigned char* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

// Each group of four characters packs 24 bits into n. The top byte is always emitted, and padding
// drops the lower ones: a group ending "==" yields one byte and one ending "=" yields two. Empty
// input gives an empty vector.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++pad;
        v[j] = 0;
      } else {
        // A real character after '=' in the same group, as in "AB=C", is rejected.
        if (pad) return std::nullopt;
        v[j] = b64_value(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    // One spelling per byte string: the bits the padding leaves over are zero.
    if ((pad == 2 && (n & 0xffff) != 0) || (pad == 1 && (n & 0xff) != 0)) return std::nullopt;
    out.push_back(static_cast<unsigned char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

// A final group of one byte becomes two characters plus "==", and a final group of two bytes
// becomes three plus "=". The output length is always a multiple of four.
std::string base64_encode(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    unsigned n = unsigned(data[i]) << 16;
    if (i + 1 < size) n |= unsigned(data[i + 1]) << 8;
    if (i + 2 < size) n |= unsigned(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Walks from the last byte to the first, two hex digits each, so eight bytes give sixteen
// characters.
std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  if (text.size() > kMaxSignatureText) return fail("public key: too long");
  // Owns the decoded bytes that text and key_line point into, so it must outlive both.
  std::string decoded_file;
  // The compiled-in form: base64 of the whole public-key file.
  if (!starts_with_ci(text, "untrusted comment:") && text.size() != 56) {
    auto file = base64_decode(text);
    if (!file) return fail("public key: not base64 of a minisign public key");
    decoded_file.assign(file->begin(), file->end());
    text = trim(decoded_file);
  }
  std::string_view key_line;
  // Takes the first non-empty line that is not the untrusted comment. If there is none, key_line
  // stays empty, decodes to zero bytes and fails the size check.
  for (auto line : lines(text)) {
    line = trim(line);
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  auto raw = base64_decode(key_line);
  // 42 bytes: two algorithm bytes, an 8-byte key id and a 32-byte key.
  if (!raw || raw->size() != 42) return fail("public key: the key line is not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("public key: unsupported signature algorithm");
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw->data() + 2, 8);
  std::memcpy(pk.key.data(), raw->data() + 10, 32);
  return pk;
}

Result<Signature> parse_signature(std::string_view text) {
  text = trim(text);
  if (text.empty()) return fail("signature: empty");
  if (text.size() > kMaxSignatureText) return fail("signature: too long");
  std::string decoded_file;
  // Text not already starting with the untrusted comment is tried as base64, and it counts only
  // when the decoded bytes themselves start with that comment.
  if (!text.starts_with(kUntrusted)) {
    auto file = base64_decode(text);
    if (!file || !std::string_view(reinterpret_cast<const char*>(file->data()), file->size()).starts_with(kUntrusted)) {
      // The address heuristic runs only after both forms fail. The echoed text is cut to 200
      // characters to bound the message.
      if (looks_like_address(text))
        return fail("signature field holds an address or file name (\"" + std::string(text.substr(0, 200)) +
                    "\"), not the signature's content");
      return fail("signature: neither a minisign signature nor its base64 form");
    }
    decoded_file.assign(file->begin(), file->end());
    text = decoded_file;
  }
  auto ls = lines(text);
  // Trailing empty lines are harmless.
  while (!ls.empty() && trim(ls.back()).empty()) ls.pop_back();
  // Exactly four lines must remain after trailing blanks are dropped, so a blank line in the
  // middle is rejected.
  if (ls.size() != 4) return fail("signature: expected 4 lines, found " + std::to_string(ls.size()));
  if (!ls[0].starts_with(kUntrusted)) return fail("signature: first line is not an untrusted comment");
  auto raw = base64_decode(trim(ls[1]));
  // 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74) return fail("signature: malformed signature line");
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return fail("signature: unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!ls[2].starts_with(kTrusted)) return fail("signature: third line is not a trusted comment");
  // The comment is kept untrimmed, because the global signature covers its exact bytes.
  sig.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(ls[3]));
  if (!global || global->size() != 64) return fail("signature: malformed global signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::array<unsigned char, 64> blake2b512(const unsigned char* data, std::size_t size) {
  std::array<unsigned char, 64> out{};
  unsigned int len = 0;
  EVP_Digest(data, size, out.data(), &len, EVP_blake2b512(), nullptr);
  return out;
}

Result<void> verify_bytes(const PublicKey& key, const Signature& sig, const unsigned char* data, std::size_t size) {
  // A key id mismatch is reported before any cryptography, naming both ids as minisign prints
  // them.
  if (sig.key_id != key.key_id)
    return fail("signature key id " + key_id_text(sig.key_id) + " does not match the public key's " +
                key_id_text(key.key_id));
  bool ok;
  // For "ED", the signed message is the 64-byte BLAKE2b-512 digest of the data, not the data
  // itself.
  if (sig.prehashed) {
    auto digest = blake2b512(data, size);
    ok = ed25519_verify(key.key, sig.signature.data(), digest.data(), digest.size());
  } else {
    ok = ed25519_verify(key.key, sig.signature.data(), data, size);
  }
  if (!ok) return fail("signature verification failed: the package does not match its signature");
  // The trusted comment is bound to the signature by the global signature.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  // The signed message is the 64 raw signature bytes followed directly by the comment text, with
  // no separator.
  global_message += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(),
                      reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size()))
    return fail("signature verification failed: the trusted comment was altered");
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("open " + file.string() + ": " + proc::os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail("stat " + file.string() + ": " + proc::os_error_text(errno));
  auto size = static_cast<std::size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file is verified as zero bytes taken from a static
  // byte.
  if (size == 0) {
    static const unsigned char kNothing = 0;
    return verify_bytes(key, sig, &kNothing, 0);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (map == MAP_FAILED) return fail("map " + file.string() + ": " + proc::os_error_text(errno));
  // The guard runs only after verify_bytes has returned, because the return value is built before
  // locals are destroyed.
  ScopeGuard unmap = [&] { ::munmap(map, size); };
  ::madvise(map, size, MADV_SEQUENTIAL);
  return verify_bytes(key, sig, static_cast<const unsigned char*>(map), size);
}

Result<void> verify_package(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file) {
  auto sig = TRY(parse_signature(signature_text));
  return verify_file(key, sig, file);
}

}  // namespace glimmora::update
