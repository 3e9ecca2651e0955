// WaveformEngine against the real ffmpeg (through a recording wrapper).
#include "media/waveform_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/bucket_reduction.hpp"
#include "media/waveform_blob.hpp"
#include "media_support.hpp"

namespace glimmora::media {
namespace {

using namespace testing;

// The samples ffmpeg decodes from a file, read here without the engine.
std::vector<std::int16_t> decoded(const fs::path& src) {
  std::vector<std::string> args = waveform_ffmpeg_args(src.string());
  const std::string bytes = run_ffmpeg_capture(args);
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

std::vector<float> blob_floats(const fs::path& p) {
  const std::string bytes = read_file(p);
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

struct WaveformEngineTest : ::testing::Test {
  TempDir tmp;
  fs::path cache = tmp.path / "cache" / "waveforms";
  std::unique_ptr<FfmpegRecorder> ff;

  void SetUp() override {
    media();
    ff = std::make_unique<FfmpegRecorder>(tmp.path / "bin");
    fs::create_directories(cache);
  }
  std::unique_ptr<WaveformEngine> engine(std::size_t permits = 1) {
    return std::make_unique<WaveformEngine>(cache, ff->program, permits);
  }
};

TEST_F(WaveformEngineTest, KnownFilesReduceAsComputedHere) {
  const auto& m = media();
  auto e = engine();
  struct Case {
    fs::path src;
    std::uint32_t buckets;
    std::size_t samples;  // what ffmpeg decodes (0: whatever the codec gives)
  };
  const Case cases[] = {
      {m.ramp, 4, 16000},   // 2 s at 8 kHz: buckets of 4000 samples
      {m.ramp, 240, 16000},
      {m.three, 4, 3},      // fewer samples than buckets
      {m.silence, 16, 8000},
      {m.clip, 240, 0},  // a video's AAC track, resampled to 8 kHz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src.filename().string() + " / " + std::to_string(c.buckets));
    const auto pcm = decoded(c.src);
    if (c.samples) {
      ASSERT_EQ(pcm.size(), c.samples);
    }
    auto got = e->extract(c.src.string(), c.buckets);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, reduce_buckets(pcm, c.buckets));
    ASSERT_EQ(got->size(), c.buckets);
    // The blob on disk holds the same values, 4 bytes each.
    const fs::path blob = cache / (md5sum_tool(c.src.string() + "|" + std::to_string(c.buckets)) + ".f32");
    EXPECT_EQ(fs::file_size(blob), 4u * c.buckets);
    EXPECT_EQ(blob_floats(blob), *got);
  }
  // Spot checks of the shape, computed by hand.
  auto ramp = e->extract(m.ramp.string(), 4).value();
  EXPECT_EQ(ramp[3], 1.0f);  // the tone grows louder: the last bucket is the loudest
  EXPECT_LT(ramp[0], ramp[1]);
  EXPECT_LT(ramp[1], ramp[2]);
  auto three = e->extract(m.three.string(), 4).value();
  EXPECT_FLOAT_EQ(three[0], 0.05f);
  EXPECT_EQ(three[1], 1.0f);
  EXPECT_FLOAT_EQ(three[2], 0.25f);
  EXPECT_EQ(three[3], 0.0f);
  EXPECT_EQ(e->extract(m.silence.string(), 16).value(), std::vector<float>(16, 0.0f));
  EXPECT_EQ(ff->runs(), 5u);  // the spot checks came from memory
}

TEST_F(WaveformEngineTest, MemoryAndBlobHitsStartNoProcess) {
  const std::string src = media().ramp.string();
  auto e = engine();
  auto first = e->extract(src, 240).value();
  auto other = e->extract(src, 480).value();  // another key, another blob
  EXPECT_EQ(other.size(), 480u);
  EXPECT_NE(e->blob_file(src, 240), e->blob_file(src, 480));
  EXPECT_EQ(ff->runs(), 2u);
  EXPECT_EQ(e->extract(src, 240).value(), first);
  auto restarted = engine();
  EXPECT_EQ(restarted->extract(src, 240).value(), first);
  EXPECT_EQ(restarted->extract(src, 480).value(), other);
  EXPECT_EQ(ff->runs(), 2u);
  EXPECT_EQ(ff->args()[0], waveform_ffmpeg_args(src));
}

TEST_F(WaveformEngineTest, TornAndEmptyBlobs) {
  const std::string src = media().ramp.string();
  const fs::path blob = cache / waveform_file_name(src, 64);

  write_file(blob, std::string(10, '\x7f'));  // not a multiple of 4: recomputed, rewritten
  auto fresh = engine()->extract(src, 64);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 64u);
  EXPECT_EQ(fs::file_size(blob), 256u);
  EXPECT_EQ(blob_floats(blob), *fresh);
  EXPECT_EQ(ff->runs(), 1u);

  write_file(blob, "");  // empty: an empty answer, no ffmpeg
  auto empty = engine()->extract(src, 64);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(ff->runs(), 1u);

  // A blob nobody can read (a directory in its place) is recomputed; the
  // write fails quietly and the answer is still given.
  fs::remove(blob);
  fs::create_directory(blob);
  auto over_dir = engine()->extract(src, 64);
  ASSERT_TRUE(over_dir);
  EXPECT_EQ(*over_dir, *fresh);
  EXPECT_EQ(ff->runs(), 2u);
  std::size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(cache))
    leftovers += entry.path().filename().string().find(".tmp.") != std::string::npos;
  EXPECT_EQ(leftovers, 0u);

  // A blob survives its source: it answers when the source is gone.
  const fs::path copy = tmp.path / "copy.wav";
  fs::copy_file(src, copy);
  auto kept = engine()->extract(copy.string(), 32).value();
  fs::remove(copy);
  EXPECT_EQ(engine()->extract(copy.string(), 32).value(), kept);
}

TEST_F(WaveformEngineTest, ErrorTexts) {
  const auto& m = media();
  const fs::path missing = tmp.path / "nope.wav";
  auto e = engine();
  struct Case {
    std::string src;
    std::string error;
  };
  const Case cases[] = {
      {missing.string(), "source not found: " + missing.string()},
      {m.a_directory.string(), "ffmpeg exited Some(1)"},
      {m.not_media.string(), "ffmpeg exited Some(1)"},
      {m.video_only.string(), "ffmpeg exited Some(1)"},  // no audio stream to decode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto r = e->extract(c.src, 240);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(fs::exists(e->blob_file(c.src, 240)));
  }

  const fs::path no_samples = write_script(tmp.path / "no-samples", "printf 'ab'\n");  // 2 bytes, exit 0
  const fs::path killed = write_script(tmp.path / "killed", "kill -9 $$\n");
  const fs::path failing = write_script(tmp.path / "failing", "exit 3\n");
  const std::pair<fs::path, std::string> programs[] = {
      {tmp.path / "absent", "spawn ffmpeg: No such file or directory (os error 2)"},
      {no_samples, "ffmpeg produced no audio samples"},
      {killed, "ffmpeg exited None"},
      {failing, "ffmpeg exited Some(3)"},
  };
  for (const auto& [program, error] : programs) {
    WaveformEngine w(cache, program);
    auto r = w.extract(m.ramp.string(), 240);
    ASSERT_FALSE(r) << program;
    EXPECT_EQ(r.error().message, error);
    EXPECT_FALSE(fs::exists(w.blob_file(m.ramp.string(), 240)));
  }
}

TEST_F(WaveformEngineTest, OddNamesGateAndNoisyDiagnostics) {
  FfmpegRecorder noisy(tmp.path / "noisy", "head -c 4000000 /dev/zero >&2");
  WaveformEngine e(cache, noisy.program, 2);
  std::vector<std::thread> callers;
  for (const auto& p : media().odd_names)
    for (std::uint32_t b : {16u, 32u, 64u})
      callers.emplace_back([&, p, b] {
        auto r = e.extract(p.string(), b);
        ASSERT_TRUE(r) << p << ": " << r.error().message;
        EXPECT_EQ(r->size(), b);
        EXPECT_TRUE(fs::exists(cache / (md5sum_tool(p.string() + "|" + std::to_string(b)) + ".f32")));
      });
  for (auto& t : callers) t.join();
  EXPECT_EQ(noisy.runs(), 12u);
  EXPECT_LE(noisy.max_concurrent(), 2u);
}

TEST_F(WaveformEngineTest, PurgeThenExtractGivesTheSameValues) {
  const std::string src = media().clip.string();
  auto e = engine();
  auto before = e->extract(src, 240).value();
  ASSERT_TRUE(e->purge());
  EXPECT_FALSE(fs::exists(cache));
  auto after = e->extract(src, 240).value();
  EXPECT_EQ(after, before);
  EXPECT_EQ(ff->runs(), 2u);
  EXPECT_TRUE(fs::exists(e->blob_file(src, 240)));

  // Deleted behind the engine's back: the next miss recreates it.
  fs::remove_all(cache);
  ASSERT_TRUE(e->extract(src, 120));
  EXPECT_TRUE(fs::exists(e->blob_file(src, 120)));

  // A link in the directory's place is removed as a link.
  const fs::path elsewhere = tmp.path / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "keep.f32", "abcd");
  fs::remove_all(cache);
  fs::create_directory_symlink(elsewhere, cache);
  ASSERT_TRUE(e->purge());
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_EQ(read_file(elsewhere / "keep.f32"), "abcd");
}

}  // namespace
}  // namespace glimmora::media
