#pragma once
// Waveform blobs: the bucket values as 4-byte little-endian IEEE-754 floats,
// in order, with no header, count or checksum (4 * N bytes for N buckets).
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace glimmora::media {

// The values, or nothing when the file cannot be opened or read or its length
// is not a multiple of 4. An empty file gives an empty list.
std::optional<std::vector<float>> load_blob(const std::filesystem::path& path);

// Replaces the blob. Written beside it and renamed into place, so a reader
// (or a second writer of the same request) never sees half a blob.
bool write_blob(const std::filesystem::path& path, std::span<const float> values);

}  // namespace glimmora::media
