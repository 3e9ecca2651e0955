#pragma once
// WaveformEngine: the loudness outline of an audio or video file. ffmpeg
// decodes the audio to mono 8000 Hz signed 16-bit samples on a pipe; the
// samples are reduced to N buckets between 0 and 1. Every result lives twice:
// as a blob of raw floats named after the MD5 of the request, and in a memory
// index.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "media/ffmpeg_gate.hpp"
#include "media/memory_index.hpp"

namespace glimmora::media {

namespace fs = std::filesystem;

// "<src>|<buckets>": the key text whose MD5 names the blob.
std::string waveform_key_text(const std::string& src, std::uint32_t buckets);
// "<md5 of the key text>.f32".
std::string waveform_file_name(const std::string& src, std::uint32_t buckets);
// The ffmpeg arguments (without the program): decode to s16le on stdout.
std::vector<std::string> waveform_ffmpeg_args(const std::string& src);

// Room for one minute of samples before the buffer first grows.
inline constexpr std::size_t kPcmInitialCapacity = 960000;

class WaveformEngine {
 public:
  using Samples = std::vector<float>;
  using Done = std::function<void(TaskEnd<Samples>)>;

  WaveformEngine(fs::path cache_dir, fs::path ffmpeg, std::size_t permits = default_gate_permits());
  WaveformEngine(const WaveformEngine&) = delete;
  WaveformEngine& operator=(const WaveformEngine&) = delete;
  ~WaveformEngine() = default;  // only with no extraction in flight

  // The process-wide engine; a second init() keeps the first and returns false.
  static bool init(fs::path cache_dir, fs::path ffmpeg);
  static WaveformEngine* instance();

  // Bucket values for the request (the caller keeps 4 <= buckets <= 4096).
  // Memory and blob hits and "source not found" answer before returning; a
  // miss answers later from a gate worker.
  void extract_async(std::string src, std::uint32_t buckets, Done done, CancelToken cancel = nullptr);
  Result<Samples> extract(const std::string& src, std::uint32_t buckets);

  Result<void> purge();

  fs::path blob_file(const std::string& src, std::uint32_t buckets) const;
  const fs::path& cache_dir() const { return cache_dir_; }
  const fs::path& ffmpeg() const { return ffmpeg_; }
  std::size_t permits() const { return gate_.permits(); }

 private:
  struct Key {
    std::string src;
    std::uint32_t buckets;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  using Stored = std::shared_ptr<const Samples>;  // copied out of the index without holding its lock

  Result<Samples> run_ffmpeg(const Key& key, const fs::path& blob);

  const fs::path cache_dir_;
  const fs::path ffmpeg_;
  MemoryIndex<Key, Stored, KeyHash> index_;
  FfmpegGate gate_;
};

}  // namespace glimmora::media
