// ThumbEngine against the real ffmpeg (through a recording wrapper).
#include "media/thumb_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media_support.hpp"

namespace glimmora::media {
namespace {

using namespace testing;

// Each test gets its own temporary directory, a cache directory inside it, and a recording ffmpeg
// wrapper; the tests read back its runs, its arguments and how many runs overlapped at most.
struct ThumbEngineTest : ::testing::Test {
  TempDir tmp;
  fs::path cache = tmp.path / "cache" / "thumbs";
  std::unique_ptr<FfmpegRecorder> ff;

  void SetUp() override {
    media();  // generate the clips before anything is recorded
    ff = std::make_unique<FfmpegRecorder>(tmp.path / "bin");
    fs::create_directories(cache);
  }
  // Engines built here share the fixture's cache directory and recorder. A second engine therefore
  // sees the first one's files but none of its in-memory entries. The permits argument caps how
  // many ffmpeg runs may overlap.
  std::unique_ptr<ThumbEngine> engine(std::size_t permits = 1) {
    return std::make_unique<ThumbEngine>(cache, ff->program, permits);
  }
};

TEST_F(ThumbEngineTest, RunsFfmpegOnceThenAnswersFromMemoryAndDisk) {
  const std::string clip = media().clip.string();
  auto e = engine();
  auto first = e->extract(clip, 1500, 240);
  ASSERT_TRUE(first) << first.error().message;
  // The cache file name is the MD5 of "source|timestamp|width" plus ".webp", so the key string
  // here is "<clip>|1500|240".
  EXPECT_EQ(*first, cache / (md5sum_tool(clip + "|1500|240") + ".webp"));
  EXPECT_GT(fs::file_size(*first), 0u);
  ASSERT_EQ(ff->runs(), 1u);
  // ffmpeg wrote beside the cache file under a temporary name, renamed away since.
  const auto args = ff->args()[0];
  // The output path is the last argument, so the test can rebuild the whole expected argument list
  // around it.
  const fs::path written = args.back();
  EXPECT_EQ(args, thumb_ffmpeg_args(clip, 1500, 240, written));
  EXPECT_EQ(written.parent_path(), cache);
  // For a final stem S, the temporary looks like S.<something>.part.webp, and it must be gone once
  // extract has returned.
  EXPECT_TRUE(written.filename().string().starts_with(first->stem().string() + ".")) << written;
  EXPECT_TRUE(written.filename().string().ends_with(".part.webp")) << written;
  EXPECT_FALSE(fs::exists(written));

  auto again = e->extract(clip, 1500, 240);  // memory
  EXPECT_EQ(again.value(), *first);
  // Width is part of the key, so 320 hashes "<clip>|1500|320" and costs a second run.
  auto wider = e->extract(clip, 1500, 320);  // another key, another file
  ASSERT_TRUE(wider);
  EXPECT_NE(*wider, *first);
  EXPECT_EQ(ff->runs(), 2u);

  auto restarted = engine();  // empty memory, same directory: the file answers
  EXPECT_EQ(restarted->extract(clip, 1500, 240).value(), *first);
  EXPECT_EQ(restarted->extract(clip, 1500, 320).value(), *wider);
  // Both answers came from the files written by the first engine, so the count stays at two.
  EXPECT_EQ(ff->runs(), 2u);

  // A cached frame is returned even when its source has gone away.
  const fs::path gone = tmp.path / "gone.mp4";
  fs::copy_file(clip, gone);
  // This is the third run; the fresh engine below answers from the file alone after the source is
  // deleted, so no existence check comes before a disk hit.
  auto cached = restarted->extract(gone.string(), 0, 64);
  ASSERT_TRUE(cached);
  fs::remove(gone);
  EXPECT_EQ(engine()->extract(gone.string(), 0, 64).value(), *cached);

  // The memory index is not re-checked against the disk.
  fs::remove(*first);
  // restarted still holds this key in memory, so it returns the deleted path without running
  // ffmpeg; the count stays at three, the third run having been gone.mp4.
  EXPECT_EQ(restarted->extract(clip, 1500, 240).value(), *first);
  EXPECT_EQ(ff->runs(), 3u);
}

TEST_F(ThumbEngineTest, ErrorTexts) {
  auto e = engine();
  const auto& m = media();
  const fs::path missing = tmp.path / "nope.mp4";
  // cache_file computes the path the engine would use, so the expected error texts can name the
  // exact output file.
  auto out_of = [&](const fs::path& src, std::uint64_t ts, std::uint32_t w) { return e->cache_file(src, ts, w).string(); };
  struct Case {
    std::string src;
    std::uint64_t ts;
    std::uint32_t width;
    std::string error;
  };
  // The first two cases fail before ffmpeg with "source not found", and an empty source gives the
  // bare prefix. The last two reach ffmpeg, which exits with status 1, written as Some(1).
  const Case cases[] = {
      {missing.string(), 0, 240, "source not found: " + missing.string()},
      {"", 0, 240, "source not found: "},
      {m.a_directory.string(), 0, 240,
       "ffmpeg exited Some(1) without producing " + out_of(m.a_directory, 0, 240)},
      {m.not_media.string(), 0, 240, "ffmpeg exited Some(1) without producing " + out_of(m.not_media, 0, 240)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    for (int attempt = 0; attempt < 2; ++attempt) {  // failures are never remembered
      auto r = e->extract(c.src, c.ts, c.width);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      // No failed attempt leaves a file at the key's path, so the second attempt must run ffmpeg
      // again.
      EXPECT_FALSE(fs::exists(e->cache_file(c.src, c.ts, c.width)));
    }
  }
  EXPECT_EQ(ff->runs(), 4u);  // two sources that reach ffmpeg, each run twice
}

TEST_F(ThumbEngineTest, FfmpegThatCannotStartOrDies) {
  const std::string clip = media().clip.string();
  const fs::path absent = tmp.path / "no-ffmpeg";
  const fs::path not_exec = tmp.path / "plain-file";
  // Unlike the scripts made by write_script, this file is expected to be refused at spawn with
  // errno 13, even though it holds a valid script.
  write_file(not_exec, "#!/bin/sh\nexit 0\n");
  const fs::path killed = write_script(tmp.path / "killed", "kill -9 $$\n");
  const fs::path silent_ok = write_script(tmp.path / "silent-ok", "exit 0\n");
  struct Case {
    fs::path program;
    std::string error;
  };
  // The probe only computes the output path, which depends on cache, clip, timestamp and width but
  // not on the program, so every case expects the same path.
  ThumbEngine probe(cache, absent);
  const std::string out = probe.cache_file(clip, 1000, 240).string();
  // Spawn failures carry the OS text and errno. A program killed by a signal reports None as its
  // exit. One that exits 0 without writing the file still fails, because success needs the output
  // file.
  const Case cases[] = {
      {absent, "spawn ffmpeg: No such file or directory (os error 2)"},
      {not_exec, "spawn ffmpeg: Permission denied (os error 13)"},
      {killed, "ffmpeg exited None without producing " + out},
      {silent_ok, "ffmpeg exited Some(0) without producing " + out},
  };
  for (const auto& c : cases) {
    ThumbEngine e(cache, c.program);
    auto r = e.extract(clip, 1000, 240);
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST_F(ThumbEngineTest, OddNamesWidthZeroAndAFloodOfDiagnostics) {
  // An ffmpeg that writes 4 MB to standard error first: unread diagnostics
  // must never block it.
  FfmpegRecorder noisy(tmp.path / "noisy", "head -c 4000000 /dev/zero >&2");
  ThumbEngine e(cache, noisy.program);
  for (const auto& p : media().odd_names) {
    auto r = e.extract(p.string(), 500, 96);
    ASSERT_TRUE(r) << p << ": " << r.error().message;
    // Source paths are hashed into the name, so odd characters in them never reach the cache file
    // name.
    EXPECT_EQ(r->filename().string(), md5sum_tool(p.string() + "|500|96") + ".webp");
  }
  // Width 0 goes to ffmpeg unchanged; with this ffmpeg it means "source width".
  auto zero = e.extract(media().clip.string(), 0, 0);
  // Argument 11 is the scale filter; width 0 appears as "scale=0:-1".
  EXPECT_EQ(noisy.args().back()[11], "scale=0:-1");
  EXPECT_TRUE(zero) << zero.error().message;
}

TEST_F(ThumbEngineTest, TwentyRequestsNeverRunMoreThanThePermits) {
  const std::string clip = media().clip.string();
  // Each round uses its own recorder and its own cache directory, so the second round cannot
  // answer from the first round's files.
  for (std::size_t permits : {1u, 3u}) {
    SCOPED_TRACE(permits);
    FfmpegRecorder rec(tmp.path / ("gate" + std::to_string(permits)));
    ThumbEngine e(tmp.path / ("cache" + std::to_string(permits)), rec.program, permits);
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < 20; ++i)
      callers.emplace_back([&, i] {
        // Timestamps 0, 100, …, 1900 are all different keys, so every one of the twenty calls
        // misses and runs ffmpeg.
        auto r = e.extract(clip, 100 * static_cast<std::uint64_t>(i), 64);
        EXPECT_TRUE(r);
        std::lock_guard l(m);
        ++answered;
        cv.notify_all();
      });
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(rec.runs(), 20u);
    // The upper bound must hold under any scheduling; the lower bound, checked only for three
    // permits, needs at least two runs to overlap.
    EXPECT_LE(rec.max_concurrent(), permits);
    if (permits > 1) {
      EXPECT_GE(rec.max_concurrent(), 2u) << "requests should overlap up to the limit";
    }
  }
}

TEST_F(ThumbEngineTest, WaitingRequestsRunInArrivalOrder) {
  const std::string clip = media().clip.string();
  auto e = engine(1);
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> finished;
  for (int i = 0; i < 8; ++i)
    e->extract_async(clip, 200 * static_cast<std::uint64_t>(i), 48, [&, i](TaskEnd<fs::path> end) {
      EXPECT_TRUE(end && *end);
      std::lock_guard l(m);
      finished.push_back(i);
      cv.notify_all();
    });
  {
    std::unique_lock l(m);
    // extract_async returns before any work is done, so the test blocks here until all eight
    // callbacks have run.
    cv.wait(l, [&] { return finished.size() == 8; });
  }
  EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  std::vector<std::string> seeks;
  // Argument 5 is the seek time in seconds with three decimals: i = 7 gives 1400 ms, written
  // "1.400". The list shows ffmpeg started in posting order under one permit.
  for (const auto& a : ff->args()) seeks.push_back(a[5]);
  EXPECT_EQ(seeks, (std::vector<std::string>{"0.000", "0.200", "0.400", "0.600", "0.800", "1.000", "1.200", "1.400"}));
}

TEST_F(ThumbEngineTest, CancelledRequestsGiveTheirTurnBackWithoutFfmpeg) {
  const std::string clip = media().clip.string();
  auto e = engine(1);
  auto token = std::make_shared<std::atomic<bool>>(false);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> ends;
  // Each end becomes "ok", the extraction's error text, or "aborted: " followed by the abort
  // description.
  auto record = [&](TaskEnd<fs::path> end) {
    std::lock_guard l(m);
    ends.push_back(end ? (*end ? "ok" : end->error().message) : "aborted: " + end.error().description);
    cv.notify_all();
  };
  e->extract_async(clip, 0, 40, record);  // takes the only permit
  token->store(true);                     // its owner gives up on the next two
  e->extract_async(clip, 100, 40, record, token);
  // Both requests share a token that is already set when they are queued. They end as aborted and
  // never start ffmpeg, so only the first request ran.
  e->extract_async(clip, 200, 40, record, token);
  std::unique_lock l(m);
  cv.wait(l, [&] { return ends.size() == 3; });
  EXPECT_EQ(ends[1], "aborted: task was cancelled");
  EXPECT_EQ(ends[2], "aborted: task was cancelled");
  EXPECT_EQ(ff->runs(), 1u);
}

TEST_F(ThumbEngineTest, PurgeAndCacheDirectoryReplacedUnderneath) {
  const std::string clip = media().clip.string();
  auto e = engine();
  auto first = e->extract(clip, 1500, 240).value();
  const auto bytes = read_file(first);

  // purge removes the whole cache directory, not just the files in it.
  ASSERT_TRUE(e->purge());
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(e->purge()) << "purging a missing directory succeeds";
  auto again = e->extract(clip, 1500, 240);  // recreates the directory, runs ffmpeg again
  ASSERT_TRUE(again);
  // The path depends only on the key, so the recomputed frame lands at the same path as before.
  EXPECT_EQ(*again, first);
  EXPECT_EQ(ff->runs(), 2u);

  // Deleted behind the engine's back: the next miss recreates it.
  fs::remove_all(cache);
  // A new timestamp makes this a miss, and the engine must recreate the directory before ffmpeg
  // writes.
  ASSERT_TRUE(e->extract(clip, 1600, 240));
  EXPECT_TRUE(fs::is_directory(cache));

  // Replaced by a link to somewhere else: writes go through the link, and
  // purge removes the link only.
  const fs::path elsewhere = tmp.path / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "keep.txt", "mine");
  fs::remove_all(cache);
  fs::create_directory_symlink(elsewhere, cache);
  auto through = e->extract(clip, 1700, 240);
  ASSERT_TRUE(through);
  EXPECT_TRUE(fs::exists(elsewhere / through->filename()));
  ASSERT_TRUE(e->purge());
  // symlink_status inspects the link itself, while exists would follow the link to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(elsewhere / through->filename()));

  // A dangling link in its place is removed too.
  fs::create_directory_symlink(tmp.path / "vanished", cache);
  ASSERT_TRUE(e->purge());
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
}

TEST_F(ThumbEngineTest, PurgeFailureNamesTheDirectory) {
  // Entries of /proc cannot be deleted, not even by root.
  ThumbEngine e("/proc/self/fdinfo", ff->program);
  auto r = e.purge();
  ASSERT_FALSE(r);
  // The message names the directory after "purge " and ends with the OS error in parentheses.
  EXPECT_TRUE(r.error().message.starts_with("purge /proc/self/fdinfo: ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(")")) << r.error().message;  // "... (os error N)"
}

}  // namespace
}  // namespace glimmora::media
