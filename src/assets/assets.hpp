#pragma once
// The embedded launcher assets as the custom scheme serves them: which table
// entry answers a request path, its content type, its decompressed bytes, and
// the content security policy sent with pages. Nothing here touches the disk
// or a toolkit, so it is testable on its own.
#include <optional>
#include <string>
#include <string_view>

#include "assets/embedded_table.hpp"
#include "core/error.hpp"

namespace glimmora::assets {

// The policy of the embedded pages, before the script hashes are added.
// frame-ancestors 'none': no other page may frame the launcher (whose
// buttons restart the backend and open folders).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'self'; form-action 'none'; frame-src 'none'; frame-ancestors 'none'";

// The table entry that answers `path`: the path itself, else path +
// "/index.html", else path + ".html", else "/index.html". None only when the
// table lacks even the launcher page.
const EmbeddedFile* resolve(const EmbeddedTable& table, std::string_view path);

// Content type by file extension ("text/html", "text/javascript", "image/png",
// ...); "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

// The table's script hashes in the policy's source form: "'sha256-<base64>'".
std::string hash_source(const ScriptHash& hash);

// kContentSecurityPolicy with the table's script hashes added to script-src.
std::string content_security_policy(const EmbeddedTable& table);

// The entry's bytes, decompressed.
Result<std::string> decompress(const EmbeddedFile& file);

struct Asset {
  std::string path;          // the table key that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // sent with pages (HTML) only
};

// Looks a request path up (with the fallbacks above) and decompresses it.
Result<Asset> load(const EmbeddedTable& table, std::string_view request_path);
Result<Asset> load(std::string_view request_path);  // the embedded table

}  // namespace glimmora::assets
