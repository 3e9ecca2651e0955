#include "media/thumb_engine.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "media/cache_dir.hpp"
#include "media/md5.hpp"
#include "media/webp_file.hpp"

namespace glimmora::media {

std::string thumb_key_text(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) {
  return src + "|" + std::to_string(offset_ms) + "|" + std::to_string(width);
}

std::string thumb_file_name(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) {
  return md5_hex(thumb_key_text(src, offset_ms, width)) + ".webp";
}

std::string offset_seconds_text(std::uint64_t offset_ms) {
  std::string frac = std::to_string(offset_ms % 1000);
  return std::to_string(offset_ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

std::vector<std::string> thumb_ffmpeg_args(const std::string& src, std::uint64_t offset_ms, std::uint32_t width,
                                           const fs::path& out) {
  // Seek before the input so ffmpeg jumps there instead of decoding from the
  // start; one frame, no audio.
  return {"-hide_banner", "-loglevel", "error", "-y", "-ss", offset_seconds_text(offset_ms), "-i", src,
          "-frames:v", "1", "-vf", "scale=" + std::to_string(width) + ":-1", "-an", "-c:v", "libwebp",
          "-quality", "78", out.string()};
}

std::size_t ThumbSpec::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>{}(k.src);
  hash_mix(h, k.offset_ms);
  hash_mix(h, k.width);
  return h;
}

fs::path ThumbSpec::file(const fs::path& cache_dir, const Key& k) const {
  return cache_dir / thumb_file_name(k.src, k.offset_ms, k.width);
}

std::optional<fs::path> ThumbSpec::load(const fs::path& file) const {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) < kMinWebpBytes) return std::nullopt;
  return file;
}

namespace {

// "<md5>.<pid>-<n>.part.webp" beside the cache file: ffmpeg picks its muxer
// from the extension, and the media scheme never serves such a name.
fs::path temporary_beside(const fs::path& file) {
  static std::atomic<unsigned long> counter{0};
  fs::path tmp = file;
  tmp.replace_extension("." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part.webp");
  return tmp;
}

std::string no_image_text(const fs::path& file, std::uintmax_t size) {
  std::string text =
      "ffmpeg produced no valid WebP image for " + file.string() + " (" + std::to_string(size) + " bytes";
  struct statvfs vfs;
  if (::statvfs(file.parent_path().c_str(), &vfs) == 0 && vfs.f_bavail == 0) text += ", no space left on device";
  return text + ")";
}

}  // namespace

Result<fs::path> ThumbSpec::run(const Key& k, const fs::path& file, FfmpegRunner& ffmpeg) const {
  const fs::path tmp = temporary_beside(file);
  // Whatever happens below, no partial file stays behind under either name.
  ScopeGuard remove_tmp = [&tmp] { ::unlink(tmp.c_str()); };

  // Every failure to run is worded as a failure to start it.
  static constexpr RunTexts kTexts{"[thumb]", "spawn ffmpeg: ", "spawn ffmpeg: ", "spawn ffmpeg: "};
  const int status =
      TRY(ffmpeg.exit_status(ffmpeg.run(thumb_ffmpeg_args(k.src, k.offset_ms, k.width, tmp)), kTexts, k.src));
  if (!proc::exited_successfully(status) || !metadata_readable(tmp))
    return fail("ffmpeg exited " + proc::exit_description(status) + " without producing " + file.string());
  std::uintmax_t size = 0;
  if (!is_complete_webp(tmp, size)) return fail(no_image_text(file, size));
  (void)::chmod(tmp.c_str(), paths::kPrivateFileMode);  // ffmpeg creates it readable by all
  if (::rename(tmp.c_str(), file.c_str()) != 0)
    return fail("store thumbnail " + file.string() + ": " + proc::os_error_text(errno));
  return file;
}

}  // namespace glimmora::media
