/*
 * Serves the embedded launcher files: resolve maps a request path onto the sorted table through
 * fixed fallbacks, decompress expands the entry's Brotli bytes to their recorded size,
 * content_type_for picks a type from the extension, and load ties them together. Only an HTML
 * answer carries a policy, built from the table's script hashes. Every call reads the table afresh
 * and nothing is cached.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/try.hpp"

namespace glimmora::assets {
namespace {

// lower_bound gives the first entry whose path is not less than the request, so the equality check
// below is what rejects a near neighbour such as "/index.htm" for "/index.html".
const EmbeddedFile* find_exact(const EmbeddedTable& table, std::string_view path) {
  // The generator sorts the table by path.
  auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

const EmbeddedFile* resolve(const EmbeddedTable& table, std::string_view path) {
  // Tried in this order, first hit wins: "/docs" tries "/docs", "/docs/index.html", "/docs.html",
  // then "/index.html", so any unknown path falls back to the launcher page.
  const std::string candidates[] = {std::string(path), std::string(path) + "/index.html",
                                    std::string(path) + ".html", "/index.html"};
  for (const auto& c : candidates) {
    if (const EmbeddedFile* f = find_exact(table, c)) return f;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"f32", "application/octet-stream"},
  }};
  // Only the last path segment is searched for a dot, so "/v1.2/README" has no extension and is
  // served as octet-stream.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Lowercased before matching, so "Logo.PNG" gives "image/png"; for "x.tar.gz" only "gz" is
  // tried, which is not in the table.
  auto ext = lower_ascii(name.substr(dot + 1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string hash_source(const ScriptHash& hash) { return "'sha256-" + std::string(hash.sha256_base64) + "'"; }

std::string content_security_policy(const EmbeddedTable& table) {
  std::string policy(kContentSecurityPolicy);
  if (table.script_hashes.empty()) return policy;
  std::string hashes;
  for (const auto& h : table.script_hashes) hashes += " " + hash_source(h);
  // The hashes only add to 'self': a script changed after the build still
  // loads from the page's own origin.
  static constexpr std::string_view kScriptSrc = "script-src 'self'";
  // If the policy lacks the exact text "script-src 'self'", the hashes are dropped and the base
  // policy is returned. With one hash "abc=" the directive becomes "script-src 'self'
  // 'sha256-abc='".
  auto at = policy.find(kScriptSrc);
  if (at != std::string::npos) policy.insert(at + kScriptSrc.size(), hashes);
  return policy;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // The buffer is exactly the recorded size; decoded goes in as that capacity and comes back as
  // the count written, so output that is longer or shorter than recorded is reported as corrupt.
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(file.brotli_size, file.brotli, &decoded,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return fail("embedded asset " + std::string(file.path) + " is corrupt");
  }
  return out;
}

Result<Asset> load(const EmbeddedTable& table, std::string_view request_path) {
  const EmbeddedFile* file = resolve(table, request_path);
  if (!file) return fail("asset not found: " + std::string(request_path));
  auto body = TRY(decompress(*file));
  Asset asset;
  asset.path = std::string(file->path);
  asset.content_type = std::string(content_type_for(file->path));
  asset.body = std::move(body);
  // Other content types leave csp empty.
  if (asset.content_type == "text/html") asset.csp = content_security_policy(table);
  return asset;
}

Result<Asset> load(std::string_view request_path) { return load(embedded_table(), request_path); }

}  // namespace glimmora::assets
