/*
 * Maps glimmora-media request paths back onto cache files, and builds such addresses from file
 * URLs. A request path is percent-decoded and checked segment by segment. It is then tried against
 * the thumbnail directory with ".webp" and against the waveform directory with ".f32", and the
 * first match wins. The directories come from the engines in the state registry, so a directory
 * whose engine was never registered is never consulted. The checks are lexical first and are then
 * repeated on canonical paths, so a link inside a cache directory cannot lead the answer outside
 * it.
 */
#include "media/media_url.hpp"

#include <sys/stat.h>

#include "media/thumb_engine.hpp"
#include "media/waveform_engine.hpp"

namespace glimmora::media {

namespace fs = std::filesystem;

namespace {

// Gives the value of one hex digit in either case, or -1, which percent_decode treats as a
// malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Requires exactly 32 lowercase hex digits followed by the extension, so uppercase digits and
// longer names such as the engines' ".part.webp" temporaries are refused.
bool is_cache_name(std::string_view name, std::string_view extension) {
  if (name.size() != 32 + extension.size() || !name.ends_with(extension)) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Every "/"-separated segment after the leading one is a plain name.
bool plain_segments(std::string_view path) {
  // Starts after the leading "/". The loop runs once past the last slash so the final segment is
  // checked too, which makes "/" alone and a trailing "/" fail as empty segments.
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

std::optional<fs::path> inside(const fs::path& requested, const fs::path& engine_dir, std::string_view extension) {
  fs::path dir = engine_dir.lexically_normal();
  if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();  // "/c/thumbs/" -> "/c/thumbs"
  // The comparison is lexical: the decoded request must name the directory exactly as the engine
  // holds it after normalisation.
  if (dir.empty() || requested.parent_path() != dir) return std::nullopt;
  if (!is_cache_name(requested.filename().native(), extension)) return std::nullopt;
  std::error_code ec;
  // The directory itself must be a real directory, not a link pointing elsewhere.
  if (fs::symlink_status(dir, ec).type() != fs::file_type::directory || ec) return std::nullopt;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  // Canonicalising follows the file if it is a link, and the target must still sit directly in the
  // resolved directory.
  fs::path real_file = fs::canonical(requested, ec);
  if (ec || real_file.parent_path() != real_dir) return std::nullopt;
  struct stat st;
  // Calling stat on the resolved path refuses directories, FIFOs and devices that carry a
  // cache-like name.
  if (::stat(real_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return real_file;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more characters. For "%4" (size 2) at i = 0, the test 0 + 2 >= 2
      // refuses it.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL is refused whether literal or escaped as "%00", because the decoded text becomes a C
    // path.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<fs::path> resolve_media_request_in(std::string_view request_path, const fs::path* thumbs_dir,
                                                 const fs::path* waveforms_dir) {
  auto decoded = percent_decode(request_path);
  // Empty, relative and dotted paths are refused before any file-system access.
  if (!decoded || decoded->empty() || decoded->front() != '/' || !plain_segments(*decoded)) return std::nullopt;
  const fs::path requested(*decoded);
  if (thumbs_dir)
    if (auto f = inside(requested, *thumbs_dir, ".webp")) return f;
  if (waveforms_dir)
    if (auto f = inside(requested, *waveforms_dir, ".f32")) return f;
  return std::nullopt;
}

std::optional<fs::path> resolve_media_request(const StateRegistry& state, std::string_view request_path) {
  const auto thumbs = state.get<ThumbEngine>();
  const auto waveforms = state.get<WaveformEngine>();
  return resolve_media_request_in(request_path, thumbs ? &thumbs->cache_dir() : nullptr,
                                  waveforms ? &waveforms->cache_dir() : nullptr);
}

std::string file_url_to_media_url(std::string_view file_url) {
  std::string_view path = file_url;
  // Anything that is not an absolute file URL passes through unchanged, so callers can apply this
  // to every address.
  if (!path.starts_with("file://")) return std::string(file_url);
  path.remove_prefix(7);
  if (path.starts_with("localhost/")) path.remove_prefix(9);
  if (!path.starts_with('/')) return std::string(file_url);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(kMediaScheme) + "://localhost";
  // Each byte is encoded on its own: "/a b" becomes "/a%20b", and each byte of a multi-byte
  // character gets its own escape.
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::string_view media_content_type(const fs::path& file) {
  return file.extension() == ".webp" ? "image/webp" : "application/octet-stream";
}

}  // namespace glimmora::media
