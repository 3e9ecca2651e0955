// The embedded asset table as the glimmora:// scheme serves it: fallbacks,
// content types, the bytes of every ui/ file, the script hashes and the exact
// content security policy of the launcher page.
#include "assets/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace glimmora::assets {
namespace {

namespace fs = std::filesystem;

// The launcher's source folder on disk, against which the embedded bytes and script hashes are
// checked.
const fs::path kUi = fs::path(GLIMMORA_SOURCE_DIR) / "ui";

// Reads the whole file in binary mode, so the bytes compare exactly with the decompressed table
// entry.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hashes with SHA-256, then base64-encodes with EVP_EncodeBlock, which also writes a terminator.
// The 64-byte buffer is trimmed to the returned length: a 32-byte digest gives 4 * ceil(32/3) = 44
// characters.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len))));
  return out;
}

// A small table for the fallback rules; its bytes are never decompressed.
const unsigned char kNone[] = {0};
// Every entry points at the same single byte. The lookup rules only pick an entry by path, so the
// contents never matter here.
const EmbeddedFile kFallbackFiles[] = {
    {"/about.html", kNone, 1, 1},
    {"/app.js", kNone, 1, 1},
    {"/guide/index.html", kNone, 1, 1},
    {"/index.html", kNone, 1, 1},
};
// Names "/index.html" as the launcher page and carries no script hashes, which the bare-policy
// test below relies on.
const EmbeddedTable kFallbackTable{kFallbackFiles, "/index.html", {}};

// The cases follow the lookup order: exact key, then path + "/index.html", then path + ".html",
// then the launcher page. For "/guide/", neither "/guide//index.html" nor "/guide/.html" is a key,
// so the launcher page is served.
TEST(AssetLookup, FallsBackInTheDocumentedOrder) {
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/app.js", "/app.js"},                  // exact
      {"/index.html", "/index.html"},          // exact
      {"/guide", "/guide/index.html"},         // path + "/index.html"
      {"/about", "/about.html"},               // path + ".html"
      {"", "/index.html"},                     // "" + "/index.html"
      {"/", "/index.html"},                    // launcher page
      {"/missing.css", "/index.html"},         // launcher page
      {"/guide/", "/index.html"},              // "/guide//index.html" is no key
      {"/APP.JS", "/index.html"},              // keys are exact
      {"/../index.html", "/index.html"},       // never a file system path
  };
  for (const auto& c : cases) {
    const EmbeddedFile* f = resolve(kFallbackTable, c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(f->path, c.served) << c.request;
  }
}

// The span keeps only the first two entries, so "/index.html" is gone and nothing is left to fall
// back on. `load` then fails with the requested path in its message.
TEST(AssetLookup, NothingWithoutTheLauncherPage) {
  const EmbeddedTable table{std::span<const EmbeddedFile>(kFallbackFiles, 2), "/index.html", {}};
  EXPECT_EQ(resolve(table, "/nope"), nullptr);
  auto loaded = load(table, "/nope");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message, "asset not found: /nope");
}

// The extension is matched without regard to case ("/a/b.JSON") and only in the last path segment,
// so "/dir.js/file" is unknown.
TEST(AssetLookup, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},         {"/launcher.css", "text/css"},
      {"/launcher.js", "text/javascript"},  {"/brevaro-logo.png", "image/png"},
      {"/a/b.JSON", "application/json"},    {"/thumb.webp", "image/webp"},
      {"/wave.f32", "application/octet-stream"}, {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},        {"/README", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"}, {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// Only regular, non-hidden files directly in ui/ are counted. The table size must equal that
// count, so the table holds no file that ui/ lacks.
TEST(EmbeddedTable, HoldsEveryLauncherFileByteForByte) {
  const auto& table = embedded_table();
  std::size_t on_disk = 0;
  for (const auto& entry : fs::directory_iterator(kUi)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    ++on_disk;
    auto key = "/" + entry.path().filename().string();
    auto loaded = load(key);
    ASSERT_TRUE(loaded.has_value()) << key;
    EXPECT_EQ(loaded->path, key);
    EXPECT_EQ(loaded->body, read_file(entry.path())) << key;
    EXPECT_EQ(loaded->content_type, content_type_for(key));
  }
  EXPECT_EQ(table.files.size(), on_disk);
  // Each of these keys must resolve to itself rather than to the launcher-page fallback.
  for (const char* key : {"/index.html", "/launcher.css", "/launcher-i18n.js", "/launcher.js", "/brevaro-logo.png"}) {
    EXPECT_NE(resolve(table, key), nullptr) << key;
    EXPECT_EQ(resolve(table, key)->path, key);
  }
}

// The order is fixed: the i18n script first, then the launcher script. Both must match the policy
// built below.
TEST(EmbeddedTable, ScriptHashesAreThoseOfTheScriptsBytes) {
  const auto& table = embedded_table();
  ASSERT_EQ(table.script_hashes.size(), 2u);
  EXPECT_EQ(table.script_hashes[0].script, "/launcher-i18n.js");
  EXPECT_EQ(table.script_hashes[1].script, "/launcher.js");
  for (const auto& h : table.script_hashes) {
    // `substr(1)` drops the key's leading "/" to get the file name under ui/.
    EXPECT_EQ(h.sha256_base64, sha256_base64(read_file(kUi / std::string(h.script).substr(1)))) << h.script;
    EXPECT_EQ(h.sha256_base64.size(), 44u);
  }
}

// The expected policy is rebuilt from the scripts on disk, so editing either script changes it.
TEST(EmbeddedTable, LauncherPageCarriesThePolicyWithBothHashes) {
  const auto& table = embedded_table();
  std::string i18n = "'sha256-" + sha256_base64(read_file(kUi / "launcher-i18n.js")) + "'";
  std::string flow = "'sha256-" + sha256_base64(read_file(kUi / "launcher.js")) + "'";
  std::string expected =
      "default-src 'self'; script-src 'self' " + i18n + " " + flow +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
      "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
      "form-action 'none'; frame-src 'none'; frame-ancestors 'none'";
  EXPECT_EQ(content_security_policy(table), expected);

  // Requests that fall back to the launcher page carry the policy. Other assets carry none.
  for (const char* request : {"/index.html", "/", "/no/such/page"}) {
    auto page = load(request);
    ASSERT_TRUE(page.has_value()) << request;
    EXPECT_EQ(page->path, "/index.html");
    ASSERT_TRUE(page->csp.has_value()) << request;
    EXPECT_EQ(*page->csp, expected);
  }
  for (const char* request : {"/launcher.js", "/launcher.css", "/brevaro-logo.png"}) {
    auto asset = load(request);
    ASSERT_TRUE(asset.has_value()) << request;
    EXPECT_FALSE(asset->csp.has_value()) << request;
  }
}

// With no script hashes, the policy is exactly the constant text, with no sha256 sources added.
TEST(EmbeddedTable, PolicyWithoutHashesIsTheBareText) {
  EXPECT_EQ(content_security_policy(kFallbackTable), std::string(kContentSecurityPolicy));
}

// Bytes that are not valid compressed data must give an error naming the file's path, not a crash.
TEST(EmbeddedTable, CorruptDataIsAnErrorNotACrash) {
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  const EmbeddedFile bad{"/index.html", garbage, sizeof garbage, 100};
  auto out = decompress(bad);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "embedded asset /index.html is corrupt");
}

}  // namespace
}  // namespace glimmora::assets
