#pragma once
// WaveformEngine: the loudness outline of an audio or video file. ffmpeg
// decodes the audio to mono 8000 Hz signed 16-bit samples on a pipe; the
// samples are reduced to N buckets between 0 and 1. Every result lives twice:
// as a blob of raw floats named after the MD5 of the request, and in a memory
// index.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "media/cached_extractor.hpp"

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

// What a waveform request is to the shared lookup chain.
struct WaveformSpec {
  struct Key {
    std::string src;
    std::uint32_t buckets;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  using Answer = std::vector<float>;
  using Stored = std::shared_ptr<const Answer>;  // copied out of the index without holding its lock
  static const Answer& answer(const Stored& s) { return *s; }

  fs::path file(const fs::path& cache_dir, const Key& k) const;
  // A missing, unreadable or torn blob is not an error: it is recomputed
  // and rewritten.
  std::optional<Stored> load(const fs::path& file) const;
  Result<Stored> run(const Key& k, const fs::path& file, FfmpegRunner& ffmpeg) const;
};

class WaveformEngine : public CachedExtractor<WaveformSpec> {
 public:
  // What commands answer before set-up registered the engine.
  static constexpr std::string_view kNotRegisteredText = "waveform engine not initialised";
  using Samples = std::vector<float>;
  using Done = CachedExtractor<WaveformSpec>::Done;

  WaveformEngine(fs::path cache_dir, fs::path ffmpeg, std::size_t permits = default_gate_permits(),
                 std::chrono::milliseconds stall = kDefaultStallTimeout)
      : CachedExtractor(std::move(cache_dir), std::move(ffmpeg), permits, stall) {}

  // Bucket values for the request (the caller keeps 4 <= buckets <= 4096).
  void extract_async(std::string src, std::uint32_t buckets, Done done, CancelToken cancel = nullptr) {
    lookup_async({std::move(src), buckets}, std::move(done), std::move(cancel));
  }
  Result<Samples> extract(const std::string& src, std::uint32_t buckets) { return lookup({src, buckets}); }

  fs::path blob_file(const std::string& src, std::uint32_t buckets) const { return file({src, buckets}); }
};

}  // namespace glimmora::media
