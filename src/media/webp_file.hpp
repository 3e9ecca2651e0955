#pragma once
// Telling a whole WebP image from what ffmpeg leaves behind when it exits 0
// without one (an empty file on a full disk, 8 stray bytes after a seek past
// the end of a clip).
#include <cstdint>
#include <filesystem>

namespace glimmora::media {

// The RIFF header (12 bytes) and one chunk header (8): nothing shorter can
// hold an image.
inline constexpr std::uintmax_t kMinWebpBytes = 20;

// "RIFF", a little-endian length equal to the file's size minus 8, "WEBP",
// and room for a chunk. `size` receives the file's size (0 when unreadable).
bool is_complete_webp(const std::filesystem::path& file, std::uintmax_t& size);

}  // namespace glimmora::media
