#pragma once
// ThumbEngine: one still frame of a local video at a time offset, scaled to a
// width and encoded as WebP by ffmpeg. Every result lives twice: as a file in
// the cache directory named after the MD5 of the request (survives restarts)
// and in a memory index (a repeat costs no disk access and no process).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "media/ffmpeg_gate.hpp"
#include "media/memory_index.hpp"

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

class ThumbEngine {
 public:
  using Done = std::function<void(TaskEnd<fs::path>)>;

  // No file-system access: the set-up step creates the directory beforehand.
  ThumbEngine(fs::path cache_dir, fs::path ffmpeg, std::size_t permits = default_gate_permits());
  ThumbEngine(const ThumbEngine&) = delete;
  ThumbEngine& operator=(const ThumbEngine&) = delete;
  // Only destroy an engine with no extraction in flight (the process-wide one
  // is never destroyed).
  ~ThumbEngine() = default;

  // The process-wide engine. init() creates it once; a later call keeps the
  // first engine, discards its arguments and returns false.
  static bool init(fs::path cache_dir, fs::path ffmpeg);
  static ThumbEngine* instance();  // nullptr until init()

  // Path of the WebP file for the request. Memory and cache-file hits (and the
  // "source not found" answer) call `done` before returning, on this thread;
  // a miss calls it later from a gate worker, after ffmpeg ran under a permit.
  // A set `cancel` makes a still-queued request skip ffmpeg and end with a
  // TaskFailure.
  void extract_async(std::string src, std::uint64_t offset_ms, std::uint32_t width, Done done,
                     CancelToken cancel = nullptr);
  // The same, waiting on the calling thread (never call it from a gate worker).
  Result<fs::path> extract(const std::string& src, std::uint64_t offset_ms, std::uint32_t width);

  // Empties the memory index and deletes the cache directory (a symbolic link
  // in its place is removed as a link). "purge <dir>: <system error>".
  Result<void> purge();

  fs::path cache_file(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) const;
  const fs::path& cache_dir() const { return cache_dir_; }
  const fs::path& ffmpeg() const { return ffmpeg_; }
  std::size_t permits() const { return gate_.permits(); }

 private:
  struct Key {
    std::string src;
    std::uint64_t offset_ms;
    std::uint32_t width;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };

  Result<fs::path> run_ffmpeg(const Key& key, const fs::path& out);

  const fs::path cache_dir_;
  const fs::path ffmpeg_;
  MemoryIndex<Key, fs::path, KeyHash> index_;
  FfmpegGate gate_;
};

}  // namespace glimmora::media
