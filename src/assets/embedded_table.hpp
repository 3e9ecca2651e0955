#pragma once
// The shape of the embedded asset table. tools/embed_assets writes the table
// itself (a generated source in the build tree) from the files under ui/;
// assets.hpp is what the rest of the shell uses to read it.
#include <cstddef>
#include <span>
#include <string_view>

namespace glimmora::assets {

struct EmbeddedFile {
  std::string_view path;            // "/index.html"
  const unsigned char* brotli;      // the file's bytes, Brotli-compressed
  std::size_t brotli_size;
  std::size_t size;                 // the file's size before compression
};

// A script's SHA-256 digest in base64, computed from its bytes at build time.
struct ScriptHash {
  std::string_view script;          // "/launcher.js"
  std::string_view sha256_base64;
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;   // sorted by path
  std::string_view csp_page;             // the page whose policy carries the hashes
  std::span<const ScriptHash> script_hashes;
};

// Defined by the generated source (library glimmora_asset_data).
const EmbeddedTable& embedded_table();

}  // namespace glimmora::assets
