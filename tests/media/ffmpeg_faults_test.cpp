// Sources and ffmpeg runs that go wrong: non-regular sources, a stalled
// ffmpeg, a full disk, a seek past the end, and a burst of identical requests.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "media/thumb_engine.hpp"
#include "media/waveform_engine.hpp"
#include "media_support.hpp"

namespace glimmora::media {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Waits for a script to write its pid (never a timing check: a run that never
// starts fails the test when ctest's limit ends it).
pid_t wait_for_pid(const fs::path& file) {
  for (;;) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(20ms);
  }
}

// Collects answers of asynchronous extractions.
template <class T>
struct Answers {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Result<T>> got;
  auto sink() {
    return [this](TaskEnd<T> end) {
      std::lock_guard l(m);
      got.push_back(end ? std::move(*end) : Result<T>(fail("aborted: " + end.error().description)));
      cv.notify_all();
    };
  }
  void wait_for(std::size_t n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return got.size() >= n; });
  }
};

struct FfmpegFaults : ::testing::Test {
  TempDir tmp;
  fs::path thumbs = tmp.path / "cache" / "thumbs";
  fs::path waveforms = tmp.path / "cache" / "waveforms";
  std::unique_ptr<FfmpegRecorder> ff;

  void SetUp() override {
    media();
    // Sources named "stall" hang with their output open, in a child as well;
    // "trickle" writes two bytes every 0.3 s for 2.4 s; anything else is the
    // real ffmpeg (only those runs are counted).
    const std::string pids = tmp.path.string();
    ff = std::make_unique<FfmpegRecorder>(
        tmp.path / "bin",
        "case \"$*\" in\n"
        "  *stall*) echo $$ > '" + pids + "/leader'; sleep 1000 & echo $! > '" + pids + "/sleeper'; wait; exit 0;;\n"
        "  *trickle*) i=0; while [ $i -lt 8 ]; do printf ab; sleep 0.3; i=$((i+1)); done; exit 0;;\n"
        "esac");
    fs::create_directories(thumbs);
    fs::create_directories(waveforms);
  }
  fs::path copy_of_clip(const std::string& name) {
    const fs::path p = tmp.path / name;
    fs::copy_file(media().clip, p);
    return p;
  }
};

TEST_F(FfmpegFaults, SourcesThatAreNotRegularFilesAreRefusedBeforeFfmpeg) {
  const fs::path fifo = tmp.path / "no-writer.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = tmp.path / "sock.mp4";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const fs::path link_to_fifo = tmp.path / "link.mp4";
  fs::create_symlink(fifo, link_to_fifo);

  ThumbEngine thumb(thumbs, ff->program);
  WaveformEngine wave(waveforms, ff->program);
  for (const fs::path& src : {fifo, fs::path("/dev/zero"), fs::path("/dev/null"), socket_path, link_to_fifo}) {
    SCOPED_TRACE(src);
    const std::string refused = "source is not a regular file: " + src.string();
    auto t = thumb.extract(src.string(), 1000, 240);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, refused);
    auto w = wave.extract(src.string(), 240);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, refused);
  }
  ::close(sock);
  EXPECT_EQ(ff->runs(), 0u);
  // The engines still serve real files afterwards.
  EXPECT_TRUE(thumb.extract(media().clip.string(), 1000, 240));
  EXPECT_TRUE(wave.extract(media().ramp.string(), 16));
}

TEST_F(FfmpegFaults, AStalledFfmpegIsKilledWithItsChildrenAndFreesTheOnlySlot) {
  const fs::path stall = copy_of_clip("stall.mp4");
  const std::string clip = media().clip.string();
  ThumbEngine e(thumbs, ff->program, 1, 1s);
  Answers<fs::path> answers;
  e.extract_async(stall.string(), 500, 64, answers.sink());
  e.extract_async(clip, 500, 64, answers.sink());  // waits for the only permit
  const pid_t leader = wait_for_pid(tmp.path / "leader");
  const pid_t sleeper = wait_for_pid(tmp.path / "sleeper");
  answers.wait_for(2);
  ASSERT_FALSE(answers.got[0]);
  EXPECT_EQ(answers.got[0].error().message, "ffmpeg made no progress for 1 s and was stopped");
  ASSERT_TRUE(answers.got[1]) << answers.got[1].error().message;
  EXPECT_EQ(*answers.got[1], e.cache_file(clip, 500, 64));
  EXPECT_TRUE(process_gone(leader));
  EXPECT_TRUE(process_gone(sleeper));
  // Nothing left in the cache for the stalled request, not even its temporary file.
  for (const auto& entry : fs::directory_iterator(thumbs)) EXPECT_EQ(entry.path(), *answers.got[1]);
  // A failure is not remembered: the next request runs ffmpeg again.
  fs::remove(tmp.path / "leader");
  EXPECT_FALSE(e.extract(stall.string(), 500, 64));
  EXPECT_NE(wait_for_pid(tmp.path / "leader"), leader);
}

TEST_F(FfmpegFaults, TheWaveformWatchdogCountsSilenceNotRunningTime) {
  const fs::path stall = copy_of_clip("stall.wav");
  const fs::path trickle = copy_of_clip("trickle.wav");
  WaveformEngine e(waveforms, ff->program, 1, 1s);
  auto stalled = e.extract(stall.string(), 8);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "ffmpeg made no progress for 1 s and was stopped");
  EXPECT_TRUE(process_gone(wait_for_pid(tmp.path / "sleeper")));
  EXPECT_FALSE(fs::exists(e.blob_file(stall.string(), 8)));
  // Output every 0.3 s keeps a 2.4 s run alive under a 1 s window.
  auto slow = e.extract(trickle.string(), 8);
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_EQ(slow->size(), 8u);
}

// A 64 KiB tmpfs as the thumbnail directory, filled up before ffmpeg runs.
struct FullDisk {
  fs::path dir;
  bool mounted = false;
  explicit FullDisk(fs::path d) : dir(std::move(d)) {
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted) return;
    std::ofstream fill(dir / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
    }
  }
  ~FullDisk() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST_F(FfmpegFaults, AFullDiskAndASeekPastTheEndLeaveNoFileAndAreNotCached) {
  const std::string clip = media().clip.string();
  {
    FullDisk disk(thumbs);
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    ThumbEngine e(thumbs, ff->program);
    const fs::path file = e.cache_file(clip, 1000, 240);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = e.extract(clip, 1000, 240);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message,
                "ffmpeg produced no valid WebP image for " + file.string() + " (0 bytes, no space left on device)");
      std::vector<fs::path> left;
      for (const auto& entry : fs::directory_iterator(thumbs)) left.push_back(entry.path().filename());
      EXPECT_EQ(left, std::vector<fs::path>{"filler"});
    }
    EXPECT_EQ(ff->runs(), 2u);
  }

  // The clip is 3 s long: ffmpeg exits 0 with 8 stray bytes for 60 s.
  ThumbEngine e(thumbs, ff->program);
  const fs::path file = e.cache_file(clip, 60000, 240);
  auto past = e.extract(clip, 60000, 240);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "ffmpeg produced no valid WebP image for " + file.string() + " (8 bytes)");
  EXPECT_TRUE(fs::is_empty(thumbs));
  EXPECT_FALSE(e.extract(clip, 60000, 240));
  EXPECT_EQ(ff->runs(), 4u);

  // Such files left in the cache by an older version are made again.
  write_file(file, std::string(8, '\0'));
  write_file(e.cache_file(clip, 2000, 240), "");
  auto remade = e.extract(clip, 2000, 240);
  ASSERT_TRUE(remade) << remade.error().message;
  EXPECT_GT(fs::file_size(*remade), 20u);
  EXPECT_EQ(ff->runs(), 5u);
}

TEST_F(FfmpegFaults, FiftyIdenticalRequestsShareOneFfmpegRun) {
  const std::string clip = media().clip.string();
  ThumbEngine thumb(thumbs, ff->program, 2);
  WaveformEngine wave(waveforms, ff->program, 2);
  Answers<fs::path> frames;
  Answers<WaveformEngine::Samples> outlines;
  std::vector<std::thread> callers;
  for (int i = 0; i < 50; ++i)
    callers.emplace_back([&] {
      thumb.extract_async(clip, 1200, 100, frames.sink());
      wave.extract_async(clip, 64, outlines.sink());
    });
  for (auto& t : callers) t.join();
  frames.wait_for(50);
  outlines.wait_for(50);
  EXPECT_EQ(ff->runs(), 2u);  // one thumbnail, one waveform
  for (const auto& f : frames.got) EXPECT_EQ(f.value(), thumb.cache_file(clip, 1200, 100));
  for (const auto& o : outlines.got) EXPECT_EQ(o.value(), outlines.got.front().value());
  EXPECT_EQ(outlines.got.front()->size(), 64u);
}

TEST_F(FfmpegFaults, CacheFilesAreTheOwnersOnlyWhateverTheUmask) {
  const mode_t before = ::umask(022);
  ThumbEngine thumb(thumbs, ff->program);
  WaveformEngine wave(waveforms, ff->program);
  auto frame = thumb.extract(media().clip.string(), 300, 64);
  auto outline = wave.extract(media().ramp.string(), 16);
  ::umask(before);
  ASSERT_TRUE(frame) << frame.error().message;
  ASSERT_TRUE(outline) << outline.error().message;
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(*frame).permissions(), owner_only);
  EXPECT_EQ(fs::status(wave.blob_file(media().ramp.string(), 16)).permissions(), owner_only);
}

}  // namespace
}  // namespace glimmora::media
