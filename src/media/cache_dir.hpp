#pragma once
// File-system steps shared by both engines.
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace glimmora::media {

// True when the path's metadata can be read (following links).
bool metadata_readable(const std::string& path);
bool metadata_readable(const std::filesystem::path& path);

// The source check before ffmpeg: "source not found: <src>" when its
// metadata cannot be read; "source is not a regular file: <src>" for a FIFO,
// a device or a socket, which ffmpeg would read forever or wait on.
Result<void> check_source(const std::string& src);

// Creates the directory with all missing parents (0777 before the umask);
// errors are ignored, a real problem shows when ffmpeg cannot write.
void ensure_dir(const std::filesystem::path& dir);

// Deletes a cache directory and everything in it. A symbolic link in its place
// is removed as a link (its target is left alone); a missing directory is not
// an error. "purge <dir>: <system error>".
Result<void> remove_cache_dir(const std::filesystem::path& dir);

}  // namespace glimmora::media
