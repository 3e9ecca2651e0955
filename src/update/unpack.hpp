#pragma once
// Unpacks a release archive (.tar.gz) into an empty staging folder, refusing
// anything that could write outside it or install something a plain user
// tree never holds: absolute paths, "..", links leaving the folder, hard
// links, devices and FIFOs, setuid/setgid bits, and more data than a sane cap.
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace glimmora::update {

struct UnpackLimits {
  std::uint64_t max_bytes = 2ull << 30;  // sum of the regular files' sizes
  std::uint64_t max_entries = 200000;
};

Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                            const UnpackLimits& limits = {});

// Pure check of one entry's name: relative, no "..", nothing empty. Returns
// the normalised relative path.
Result<std::filesystem::path> safe_entry_path(std::string_view name);

// Pure check of a symbolic link: `target` as seen from the entry at
// `entry_path` (relative to the staging root) stays inside the root.
bool link_stays_inside(const std::filesystem::path& entry_path, std::string_view target);

}  // namespace glimmora::update
