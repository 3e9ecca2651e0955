// The two schemes the shell serves itself:
//   glimmora://localhost/...        the embedded launcher assets (decompressed
//                                   per request, never read from disk), pages
//                                   with their content security policy;
//   glimmora-media://localhost/...  thumbnail and waveform files that the
//                                   media resolver allows, so that http pages
//                                   (which may not load file: addresses) can
//                                   display them.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.hpp"
#include "core/log.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/host_impl.hpp"

namespace glimmora::platform::linux_host {
namespace {

using Impl = HostState;
using Headers = std::vector<std::pair<std::string, std::string>>;

g_object_ptr<GInputStream> stream_of(std::string body) {
  auto* heap = new std::string(std::move(body));
  g_bytes_ptr bytes{g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap)};
  return g_object_ptr<GInputStream>{g_memory_input_stream_new_from_bytes(bytes.get())};
}

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status, const char* reason,
             const std::string& content_type, const Headers& extra) {
  g_object_ptr<WebKitURISchemeResponse> response{webkit_uri_scheme_response_new(stream, length)};
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With nosniff the type must also be in this map, or scripts and
  // stylesheets are refused.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_body(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& content_type,
                  std::string body, const Headers& extra = {}) {
  auto length = static_cast<gint64>(body.size());
  auto stream = stream_of(std::move(body));
  respond(request, stream.get(), length, status, reason, content_type, extra);
}

void not_found(WebKitURISchemeRequest* request) { respond_body(request, 404, "Not Found", "text/plain", "not found"); }

// Both schemes answer only the host "localhost".
bool for_localhost(WebKitURISchemeRequest* request) {
  g_handle<GUri, g_uri_unref> uri{g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)};
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  return host && g_ascii_strcasecmp(host, kSchemeHost) == 0;
}

// The request path with percent escapes decoded; none when it holds an
// invalid escape or a NUL.
std::optional<std::string> decoded_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  g_str_ptr decoded{g_uri_unescape_string(raw ? raw : "", nullptr)};
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  if (!for_localhost(request)) {
    not_found(request);
    return;
  }
  auto path = decoded_path(request);
  auto asset = assets::load(path.value_or("/"));
  if (!asset) {
    log::error(log::kApp, "[assets] " + asset.error().message);
    respond_body(request, 500, "Internal Server Error", "text/plain", asset.error().message);
    return;
  }
  Headers extra;
  if (const auto& csp = asset->csp) extra.emplace_back("Content-Security-Policy", *csp);
  respond_body(request, 200, "OK", asset->content_type, std::move(asset->body), extra);
}

void serve_media(WebKitURISchemeRequest* request, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  // Handed over still percent-encoded: the resolver decodes it once and runs
  // every check on the result.
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> path;
  if (raw) path = std::string(raw);
  if (!for_localhost(request) || !path) {
    not_found(request);
    return;
  }
  std::optional<std::filesystem::path> file;
  try {
    file = s.delegate->resolve_media(*path);
  } catch (const std::exception& e) {
    log::warn(log::kApp, std::string("[media] resolving a media address failed: ") + e.what());
  }
  if (!file) {
    not_found(request);
    return;
  }
  g_object_ptr<GFile> gfile{g_file_new_for_path(file->c_str())};
  g_object_ptr<GFileInfo> info{g_file_query_info(gfile.get(),
                                                 G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr)};
  g_object_ptr<GFileInputStream> stream;
  if (info && g_file_info_get_file_type(info.get()) == G_FILE_TYPE_REGULAR)
    stream.reset(g_file_read(gfile.get(), nullptr, nullptr));
  if (!stream) {
    not_found(request);
    return;
  }
  Headers extra{{"Cache-Control", "no-cache"}};
  // Pages of the allowed origins may also read the bytes (fetch, canvas).
  if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(in, "Origin");
    bool allowed = false;
    if (origin) guarded("media origin check", [&] { allowed = s.delegate->may_read_media(origin); });
    if (allowed) {
      extra.emplace_back("Access-Control-Allow-Origin", origin);
      extra.emplace_back("Vary", "Origin");
    }
  }
  respond(request, G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get()), 200, "OK",
          std::string(assets::content_type_for(file->string())), extra);
}

}  // namespace

void HostState::register_schemes() {
  webkit_web_context_register_uri_scheme(context.get(), kAssetScheme, serve_asset, this, nullptr);
  webkit_web_context_register_uri_scheme(context.get(), kMediaScheme, serve_media, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  // Secure, so the launcher (a secure context) may show media without a
  // mixed-content refusal; CORS-enabled, so allowed pages may fetch it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kMediaScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kMediaScheme);
}

}  // namespace glimmora::platform::linux_host
