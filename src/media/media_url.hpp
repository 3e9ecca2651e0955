#pragma once
// Showing cached thumbnails in the backend's http pages. WebKit refuses
// file:// subresources there, so the shell serves the two cache directories
// under its own scheme: glimmora-media://localhost/<absolute path>. Nothing
// else on disk is reachable through it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/state_registry.hpp"

namespace glimmora::media {

inline constexpr std::string_view kMediaScheme = "glimmora-media";

// The file to serve for the path part of a glimmora-media request (still
// percent-encoded, as it appears in the address), or nothing (answer 404).
// Served: a regular file whose name the engines give their cache files (32
// hex digits + ".webp" in the thumbnail directory, + ".f32" in the waveform
// directory), directly inside the cache directory of an initialised engine;
// no "." or ".." segments; the cache directory itself not a symbolic link; and
// the file's canonical path still directly inside the canonical directory.
std::optional<std::filesystem::path> resolve_media_request(const StateRegistry& state, std::string_view request_path);

// The same check against explicit directories (the engines' ones above).
std::optional<std::filesystem::path> resolve_media_request_in(std::string_view request_path,
                                                             const std::filesystem::path* thumbs_dir,
                                                             const std::filesystem::path* waveforms_dir);

// "file:///abs/x.webp" (or "file://localhost/abs/x.webp") ->
// "glimmora-media://localhost/abs/x.webp", percent-encoding every byte of the
// path outside A-Z a-z 0-9 - . _ ~ /. Any other text is returned unchanged.
std::string file_url_to_media_url(std::string_view file_url);

// "image/webp" for thumbnails, "application/octet-stream" otherwise.
std::string_view media_content_type(const std::filesystem::path& file);

// Percent-decoding of an address path; nothing for a malformed escape or a
// NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace glimmora::media
