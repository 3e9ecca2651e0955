#pragma once
// ThumbEngine: one still frame of a local video at a time offset, scaled to a
// width and encoded as WebP by ffmpeg. Every result lives twice: as a file in
// the cache directory named after the MD5 of the request (survives restarts)
// and in a memory index (a repeat costs no disk access and no process).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "media/cached_extractor.hpp"

namespace glimmora::media {

namespace fs = std::filesystem;

// "<src>|<offset ms>|<width>": the key text whose MD5 names the cache file.
std::string thumb_key_text(const std::string& src, std::uint64_t offset_ms, std::uint32_t width);
// "<md5 of the key text>.webp".
std::string thumb_file_name(const std::string& src, std::uint64_t offset_ms, std::uint32_t width);
// Milliseconds as seconds with exactly three decimals: 1500 -> "1.500".
std::string offset_seconds_text(std::uint64_t offset_ms);
// The ffmpeg arguments (without the program) for one thumbnail.
std::vector<std::string> thumb_ffmpeg_args(const std::string& src, std::uint64_t offset_ms, std::uint32_t width,
                                           const fs::path& out);

// What a thumbnail request is to the shared lookup chain.
struct ThumbSpec {
  struct Key {
    std::string src;
    std::uint64_t offset_ms;
    std::uint32_t width;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  using Stored = fs::path;
  using Answer = fs::path;
  static fs::path answer(const fs::path& p) { return p; }

  fs::path file(const fs::path& cache_dir, const Key& k) const;
  // A cache file answers when its metadata says it can hold an image (the
  // empty and 8-byte files ffmpeg once left behind are redone).
  std::optional<fs::path> load(const fs::path& file) const;
  // ffmpeg writes beside the cache file under a temporary name; only a whole
  // WebP image is renamed into place.
  Result<fs::path> run(const Key& k, const fs::path& file, FfmpegRunner& ffmpeg) const;
};

class ThumbEngine : public CachedExtractor<ThumbSpec> {
 public:
  // What commands answer before set-up registered the engine.
  static constexpr std::string_view kNotRegisteredText = "thumb engine not initialised";
  using Done = CachedExtractor<ThumbSpec>::Done;

  // No file-system access: the set-up step creates the directory beforehand.
  ThumbEngine(fs::path cache_dir, fs::path ffmpeg, std::size_t permits = default_gate_permits(),
              std::chrono::milliseconds stall = kDefaultStallTimeout)
      : CachedExtractor(std::move(cache_dir), std::move(ffmpeg), permits, stall) {}

  // Path of the WebP file for the request (see CachedExtractor::lookup_async).
  void extract_async(std::string src, std::uint64_t offset_ms, std::uint32_t width, Done done,
                     CancelToken cancel = nullptr) {
    lookup_async({std::move(src), offset_ms, width}, std::move(done), std::move(cancel));
  }
  // The same, waiting on the calling thread (never call it from a gate worker).
  Result<fs::path> extract(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) {
    return lookup({src, offset_ms, width});
  }

  fs::path cache_file(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) const {
    return file({src, offset_ms, width});
  }
};

}  // namespace glimmora::media
