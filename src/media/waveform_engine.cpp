/*
 * Describes waveform requests to the shared cached lookup: the key is the source and a bucket
 * count, and the cache file is named after its MD5. A stored blob is loaded when present;
 * otherwise ffmpeg is run to produce a new one. ffmpeg decodes the audio to mono 16-bit samples at
 * 8000 Hz on its standard output. These are collected in a PcmBuffer, reduced to the requested
 * number of buckets and written as a blob.
 */
#include "media/waveform_engine.hpp"

#include "core/try.hpp"
#include "core/process.hpp"
#include "media/bucket_reduction.hpp"
#include "media/cache_dir.hpp"
#include "media/md5.hpp"
#include "media/pcm_buffer.hpp"
#include "media/waveform_blob.hpp"

namespace glimmora::media {

std::string waveform_key_text(const std::string& src, std::uint32_t buckets) {
  // For "/v.mp4" and 240 buckets this is "/v.mp4|240", so each bucket count gets its own cache
  // file.
  return src + "|" + std::to_string(buckets);
}

std::string waveform_file_name(const std::string& src, std::uint32_t buckets) {
  return md5_hex(waveform_key_text(src, buckets)) + ".f32";
}

std::vector<std::string> waveform_ffmpeg_args(const std::string& src) {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", src, "-vn", "-ac", "1", "-ar", "8000",
          "-f", "s16le", "-"};
}

std::size_t WaveformSpec::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>{}(k.src);
  hash_mix(h, k.buckets);
  return h;
}

fs::path WaveformSpec::file(const fs::path& cache_dir, const Key& k) const {
  return cache_dir / waveform_file_name(k.src, k.buckets);
}

std::optional<WaveformSpec::Stored> WaveformSpec::load(const fs::path& file) const {
  auto values = load_blob(file);
  if (!values) return std::nullopt;
  return std::make_shared<const Answer>(std::move(*values));
}

Result<WaveformSpec::Stored> WaveformSpec::run(const Key& k, const fs::path& file, FfmpegRunner& ffmpeg) const {
  Answer values;
  {
    PcmBuffer pcm(kPcmInitialCapacity);
    static constexpr RunTexts kTexts{"[waveform]", "spawn ffmpeg: ", "read pcm: ", "ffmpeg wait: "};
    const int status = TRY(ffmpeg.exit_status(
        ffmpeg.run(waveform_ffmpeg_args(k.src), [&pcm](int fd) { return pcm.read_some(fd); }), kTexts, k.src));
    if (!proc::exited_successfully(status)) return fail("ffmpeg exited " + proc::exit_description(status));
    // Fewer than 4 bytes means fewer than two 16-bit samples.
    if (pcm.size() < 4) return fail("ffmpeg produced no audio samples");
    values = reduce_buckets(pcm.samples(), k.buckets);
  }  // the samples are freed before the blob is written

  (void)write_blob(file, values);  // a failed write only costs a recomputation later
  return std::make_shared<const Answer>(std::move(values));
}

}  // namespace glimmora::media
