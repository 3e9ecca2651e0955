#include "media/cache_dir.hpp"

#include <sys/stat.h>

#include "core/paths.hpp"
#include "core/process.hpp"

namespace glimmora::media {

namespace fs = std::filesystem;

bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool metadata_readable(const fs::path& path) { return metadata_readable(path.native()); }

Result<void> check_source(const std::string& src) {
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return fail("source not found: " + src);
  // Directories still go to ffmpeg, which refuses them at once.
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
    return fail("source is not a regular file: " + src);
  return {};
}

void ensure_dir(const fs::path& dir) {
  std::error_code ec;
  paths::create_dirs(dir, ec);
}

Result<void> remove_cache_dir(const fs::path& dir) {
  std::error_code ec;
  // lstat, not stat: a link (even a dangling one) standing in for the
  // directory is removed itself, never followed.
  auto st = fs::symlink_status(dir, ec);
  if (ec || st.type() == fs::file_type::not_found) return {};
  if (st.type() == fs::file_type::symlink)
    fs::remove(dir, ec);
  else
    fs::remove_all(dir, ec);
  if (ec) return fail("purge " + dir.string() + ": " + proc::os_error_text(ec.value()));
  return {};
}

}  // namespace glimmora::media
