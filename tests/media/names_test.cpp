// Cache names, key texts, offsets and gate sizes: the parts of the media
// engines that other processes (and older caches on disk) depend on.
#include <gtest/gtest.h>

#include "media/ffmpeg_gate.hpp"
#include "media/md5.hpp"
#include "media/thumb_engine.hpp"
#include "media/waveform_engine.hpp"
#include "media_support.hpp"

namespace glimmora::media {
namespace {

using testing::md5sum_tool;

// Each key text is the source, timestamp and width joined by '|', and a '|' inside the source is
// kept as it is. The file name is the MD5 hex of that text plus .webp, checked against the md5sum
// tool as an independent source.
TEST(CacheNames, ThumbnailKeyTextsAndFileNames) {
  struct Case {
    std::string src;
    std::uint64_t ts;
    std::uint32_t width;
    std::string key;
  };
  const Case cases[] = {
      {"/Volumes/media/clip.mp4", 1500, 240, "/Volumes/media/clip.mp4|1500|240"},
      {"/Volumes/media/clip.mp4", 1500, 320, "/Volumes/media/clip.mp4|1500|320"},
      {"a|b", 1, 2, "a|b|1|2"},
      {"", 0, 0, "|0|0"},
      {"/m/名前 \"q\" 'x'.mov", 18446744073709551615ull, 4294967295u,
       "/m/名前 \"q\" 'x'.mov|18446744073709551615|4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(thumb_key_text(c.src, c.ts, c.width), c.key);
    EXPECT_EQ(thumb_file_name(c.src, c.ts, c.width), md5sum_tool(c.key) + ".webp");
  }
  // A fixed point, so a change of digest or encoding can never pass unnoticed.
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("/Volumes/media/clip.mp4|1500|240"), md5sum_tool("/Volumes/media/clip.mp4|1500|240"));
}

// Waveform keys are the source and bucket count joined by '|', and blob names end in .f32.
TEST(CacheNames, WaveformKeyTextsAndBlobNames) {
  struct Case {
    std::string src;
    std::uint32_t buckets;
    std::string key;
  };
  const Case cases[] = {
      {"/Volumes/media/a.wav", 240, "/Volumes/media/a.wav|240"},
      {"/Volumes/media/a.wav", 480, "/Volumes/media/a.wav|480"},
      {"x|4", 4, "x|4|4"},
      {"/m/ü ñ.m4a", 4096, "/m/ü ñ.m4a|4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(waveform_key_text(c.src, c.buckets), c.key);
    EXPECT_EQ(waveform_file_name(c.src, c.buckets), md5sum_tool(c.key) + ".f32");
  }
}

TEST(CacheNames, OffsetsHaveExactlyThreeDecimals) {
  // Each text is whole seconds, a dot, and the millisecond remainder padded to three digits, so 5
  // becomes 0.005 and 61001 becomes 61.001.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1500, "1.500"}, {0, "0.000"}, {250, "0.250"}, {5, "0.005"}, {1000, "1.000"},
      {61001, "61.001"}, {18446744073709551615ull, "18446744073709551.615"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(offset_seconds_text(ms), text) << ms;
}

TEST(CacheNames, FfmpegArgumentLists) {
  EXPECT_EQ(thumb_ffmpeg_args("/v/a b.mp4", 1500, 240, "/c/thumbs/x.webp"),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-ss", "1.500", "-i",
                                      "/v/a b.mp4", "-frames:v", "1", "-vf", "scale=240:-1", "-an", "-c:v",
                                      "libwebp", "-quality", "78", "/c/thumbs/x.webp"}));
  // Index 11 is the -vf value, and a width of 0 is still written into the filter.
  EXPECT_EQ(thumb_ffmpeg_args("x", 0, 0, "o.webp")[11], "scale=0:-1");
  // The expected waveform run decodes to mono 8 kHz s16le on standard output ("-").
  EXPECT_EQ(waveform_ffmpeg_args("/v/a|b.wav"),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/v/a|b.wav", "-vn",
                                      "-ac", "1", "-ar", "8000", "-f", "s16le", "-"}));
}

TEST(Gate, PermitsAreHalfTheProcessorsAtLeastOne) {
  // Each pair is a processor count and its expected permits: half, rounded down, at least 1, with
  // a count of 0 giving 2.
  const std::pair<unsigned, std::size_t> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {10, 5}, {0, 2}};
  for (auto [cpus, permits] : cases) EXPECT_EQ(permits_for(cpus), permits) << cpus;
  EXPECT_GE(default_gate_permits(), 1u);
}

}  // namespace
}  // namespace glimmora::media
