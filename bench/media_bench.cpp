// Media engines: cache-hit latency, cold extractions against the bare ffmpeg
// command, the bucket reduction alone, and the resident memory of a 60-minute
// waveform. Figures go to docs/performance.md ("Media engines").
//
//   media_bench                      everything (a few minutes; the first run
//                                    also generates the test media)
//   media_bench --benchmark_filter=Hit   any Google Benchmark option works
//
// The 1080p clip and the 60-minute AAC file are generated once with ffmpeg into
// $GLIMMORA_MEDIA_BENCH_DIR (default /tmp/glimmora-media-bench) and reused.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "core/process.hpp"
#include "core/state_registry.hpp"
#include "media/bucket_reduction.hpp"
#include "media/media_commands.hpp"
#include "media/thumb_engine.hpp"
#include "media/waveform_blob.hpp"
#include "media/waveform_engine.hpp"

using namespace glimmora;
using namespace glimmora::media;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------- set-up

fs::path ffmpeg_path() {
  static const fs::path p = [] {
    auto out = proc::run_capture("/bin/sh", {"-c", "command -v ffmpeg"});
    std::string s = out ? out->out : "";
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return fs::path(s.empty() ? "/usr/bin/ffmpeg" : s);
  }();
  return p;
}

fs::path work_dir() {
  const char* env = std::getenv("GLIMMORA_MEDIA_BENCH_DIR");
  fs::path d = env && *env ? fs::path(env) : fs::path("/tmp/glimmora-media-bench");
  fs::create_directories(d);
  return d;
}

void make_once(const fs::path& out, const std::vector<std::string>& args) {
  if (fs::exists(out)) return;
  std::fprintf(stderr, "[media_bench] generating %s ...\n", out.c_str());
  const fs::path partial = out.string() + ".partial" + out.extension().string();
  std::vector<std::string> full = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back(partial.string());
  auto st = proc::run_quiet(ffmpeg_path(), full);
  if (!st || !proc::exited_successfully(*st)) {
    std::fprintf(stderr, "[media_bench] ffmpeg could not generate %s\n", out.c_str());
    std::exit(1);
  }
  fs::rename(partial, out);
}

// 20 s of 1080p H.264 with one keyframe every 10 s: 0 s is a keyframe, 5 s
// lies in the middle of a group (ffmpeg decodes ~125 frames to reach it).
const fs::path& clip_1080p() {
  static const fs::path p = [] {
    fs::path f = work_dir() / "clip-1080p.mp4";
    make_once(f, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "20", "-c:v", "libx264", "-preset",
                  "veryfast", "-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
    return f;
  }();
  return p;
}

// 60 minutes of stereo 48 kHz AAC (a beeping tone).
const fs::path& audio_60min() {
  static const fs::path p = [] {
    fs::path f = work_dir() / "audio-60min.m4a";
    make_once(f, {"-f", "lavfi", "-i", "sine=frequency=220:beep_factor=4:sample_rate=48000:duration=3600", "-ac",
                  "2", "-c:a", "aac", "-b:a", "128k"});
    return f;
  }();
  return p;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs ffmpeg with the given arguments, streams on the null device.
void run_direct(const std::vector<std::string>& args) {
  proc::SpawnOptions o;
  o.args = args;
  o.in = proc::Stdio::Null;
  o.out = proc::Stdio::Null;
  o.err = proc::Stdio::Null;
  auto c = proc::spawn(ffmpeg_path(), o);
  if (c) (void)c->wait();
}

// The waveform command with its output drained by a trivial reader.
std::size_t run_direct_drained(const std::vector<std::string>& args) {
  proc::SpawnOptions o;
  o.args = args;
  o.in = proc::Stdio::Null;
  o.out = proc::Stdio::Pipe;
  o.err = proc::Stdio::Null;
  auto c = proc::spawn(ffmpeg_path(), o);
  if (!c) return 0;
  int fd = c->take_stdout();
  static char buf[1 << 16];
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) total += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fd);
  (void)c->wait();
  return total;
}

fs::path fresh_dir(const std::string& name) {
  fs::path d = work_dir() / "run" / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// ---------------------------------------------------------------- hits

void BM_ThumbMemoryHit(benchmark::State& state) {
  ThumbEngine e(fresh_dir("thumb-mem"), ffmpeg_path());
  const std::string src = clip_1080p().string();
  if (!e.extract(src, 0, 240)) state.SkipWithError("extraction failed");
  for (auto _ : state) benchmark::DoNotOptimize(e.extract(src, 0, 240));
}
BENCHMARK(BM_ThumbMemoryHit);

void BM_ThumbDiskHit(benchmark::State& state) {
  // Distinct requests whose files already exist: each one is a cache-file hit.
  constexpr std::uint64_t kFiles = 20000;
  const fs::path dir = fresh_dir("thumb-disk");
  const std::string src = "/media/library/episode 01.mp4";
  for (std::uint64_t i = 0; i < kFiles; ++i) std::ofstream(dir / thumb_file_name(src, i, 240)) << "webp";
  ThumbEngine e(dir, ffmpeg_path());
  std::uint64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e.extract(src, i++ % kFiles, 240));
}
BENCHMARK(BM_ThumbDiskHit)->Iterations(20000);

void BM_WaveformMemoryHit(benchmark::State& state) {
  const fs::path dir = fresh_dir("wave-mem");
  WaveformEngine e(dir, ffmpeg_path());
  const std::string src = "/media/library/episode 01.m4a";
  const auto buckets = static_cast<std::uint32_t>(state.range(0));
  write_blob(e.blob_file(src, buckets), std::vector<float>(buckets, 0.5f));
  (void)e.extract(src, buckets);
  for (auto _ : state) benchmark::DoNotOptimize(e.extract(src, buckets));
}
BENCHMARK(BM_WaveformMemoryHit)->Arg(240)->Arg(4096);

void BM_WaveformDiskHit(benchmark::State& state) {
  constexpr std::uint32_t kBlobs = 5000;
  const auto buckets = static_cast<std::uint32_t>(state.range(0));
  const fs::path dir = fresh_dir("wave-disk");
  std::vector<float> values(buckets, 0.25f);
  for (std::uint32_t i = 0; i < kBlobs; ++i) write_blob(dir / waveform_file_name("/m/" + std::to_string(i) + ".m4a", buckets), values);
  WaveformEngine e(dir, ffmpeg_path());
  std::uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e.extract("/m/" + std::to_string(i++ % kBlobs) + ".m4a", buckets));
}
BENCHMARK(BM_WaveformDiskHit)->Arg(240)->Iterations(5000);
BENCHMARK(BM_WaveformDiskHit)->Arg(4096)->Iterations(5000);

// Baseline for the disk hits: the one metadata read they cannot avoid.
void BM_StatBaseline(benchmark::State& state) {
  const fs::path dir = fresh_dir("stat");
  const fs::path f = dir / "x.webp";
  std::ofstream(f) << "x";
  struct stat st;
  for (auto _ : state) benchmark::DoNotOptimize(::stat(f.c_str(), &st));
}
BENCHMARK(BM_StatBaseline);

// ---------------------------------------------------------------- cold runs

// One cold thumbnail through the engine against the same command run directly,
// alternating which goes first. Reported time: the engine's; counters carry
// the direct run and the ratio of the sums.
// Runs the engine and its direct baseline once per iteration, alternating
// which goes first so neither always meets a warm page cache. Each function
// returns the seconds it measured itself; the engine's time is the iteration
// time. Returns the mean seconds of both.
std::pair<double, double> paired_runs(benchmark::State& state, const std::function<double()>& engine_run,
                                      const std::function<double()>& direct_run) {
  double sum_engine = 0, sum_direct = 0;
  int n = 0;
  for (auto _ : state) {
    double t_engine = 0, t_direct = 0;
    if (n % 2 == 0) {
      t_engine = engine_run();
      t_direct = direct_run();
    } else {
      t_direct = direct_run();
      t_engine = engine_run();
    }
    state.SetIterationTime(t_engine);
    sum_engine += t_engine;
    sum_direct += t_direct;
    ++n;
  }
  if (n == 0) return {0, 0};
  return {sum_engine / n, sum_direct / n};
}

void BM_ThumbCold(benchmark::State& state) {
  const std::uint64_t ts = static_cast<std::uint64_t>(state.range(0));
  const std::string src = clip_1080p().string();
  const fs::path dir = fresh_dir("thumb-cold");
  ThumbEngine e(dir, ffmpeg_path());
  const fs::path out = e.cache_file(src, ts, 240);
  const auto args = thumb_ffmpeg_args(src, ts, 240, out);
  auto [engine, direct] = paired_runs(
      state,
      [&] {
        (void)e.purge();
        auto t0 = Clock::now();
        auto r = e.extract(src, ts, 240);
        if (!r) state.SkipWithError(r.error().message.c_str());
        return seconds_since(t0);
      },
      [&] {
        fs::remove(out);
        auto t0 = Clock::now();
        run_direct(args);
        return seconds_since(t0);
      });
  state.counters["engine_ms"] = 1000 * engine;
  state.counters["direct_ms"] = 1000 * direct;
  state.counters["ratio"] = engine / direct;
}
BENCHMARK(BM_ThumbCold)->Name("BM_ThumbCold/keyframe")->Arg(0)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbCold)->Name("BM_ThumbCold/mid_group")->Arg(5000)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// 60 minutes of AAC through the waveform engine against the same command with
// its output drained by a trivial reader.
void BM_Waveform60Min(benchmark::State& state) {
  const std::string src = audio_60min().string();
  const auto buckets = static_cast<std::uint32_t>(state.range(0));
  WaveformEngine e(fresh_dir("wave-cold"), ffmpeg_path());
  const auto args = waveform_ffmpeg_args(src);
  std::size_t bytes = 0;
  auto [engine, direct] = paired_runs(
      state,
      [&] {
        (void)e.purge();
        auto t0 = Clock::now();
        auto r = e.extract(src, buckets);
        if (!r) state.SkipWithError(r.error().message.c_str());
        return seconds_since(t0);
      },
      [&] {
        auto t0 = Clock::now();
        bytes = run_direct_drained(args);
        return seconds_since(t0);
      });
  state.counters["engine_s"] = engine;
  state.counters["direct_s"] = direct;
  state.counters["ratio"] = engine / direct;
  state.counters["pcm_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Waveform60Min)->Arg(240)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- reduction

void BM_BucketReduction(benchmark::State& state) {
  // 28.8 M samples: one hour at 8 kHz.
  static const std::vector<std::int16_t> pcm = [] {
    std::vector<std::int16_t> v(28'800'000);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768) / (1 + static_cast<int>(i / 1000000 % 8));
    return v;
  }();
  const auto buckets = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(reduce_buckets(pcm, buckets));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
}
BENCHMARK(BM_BucketReduction)->Arg(240)->Arg(4096)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- peak memory

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0) return std::strtol(line.c_str() + len + 1, nullptr, 10);
  return -1;
}

// Child process: idle resident size, then the peak during one extraction.
// "engine": WaveformEngine::extract; "doubling": the same command read into a
// std::string that grows by doubling (proc::read_all) and reduced from there,
// for comparison.
int rss_probe(const std::string& mode, const std::string& src, const std::string& dir) {
  WaveformEngine e(dir, ffmpeg_path());
  (void)e.purge();
  const long idle = status_kb("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak (VmHWM) from here
  if (mode == "engine") {
    auto r = e.extract(src, 240);
    if (!r) return 1;
  } else {
    proc::SpawnOptions o;
    o.args = waveform_ffmpeg_args(src);
    o.out = proc::Stdio::Pipe;
    o.err = proc::Stdio::Null;
    auto c = proc::spawn(ffmpeg_path(), o);
    if (!c) return 1;
    int fd = c->take_stdout();
    auto bytes = proc::read_all(fd);
    ::close(fd);
    (void)c->wait();
    if (!bytes) return 1;
    // Reduced in place, no copy: only the buffer's growth differs.
    std::span<const std::int16_t> pcm(reinterpret_cast<const std::int16_t*>(bytes->data()), bytes->size() / 2);
    benchmark::DoNotOptimize(reduce_buckets(pcm, 240));
  }
  std::printf("%ld %ld\n", idle, status_kb("VmHWM:"));
  return 0;
}

void BM_Waveform60MinPeakRss(benchmark::State& state) {
  const bool engine = state.range(0) == 0;
  const std::string src = audio_60min().string();
  double above_mb = 0;
  for (auto _ : state) {
    auto out = proc::run_capture("/proc/self/exe", {"--rss-probe", engine ? "engine" : "doubling", src,
                                                    fresh_dir("wave-rss").string()});
    long idle = 0, peak = 0;
    if (!out || !out->success() || std::sscanf(out->out.c_str(), "%ld %ld", &idle, &peak) != 2) {
      state.SkipWithError("probe failed");
      break;
    }
    above_mb = static_cast<double>(peak - idle) * 1024 / 1e6;
    state.counters["idle_MB"] = static_cast<double>(idle) * 1024 / 1e6;
    state.counters["peak_above_idle_MB"] = above_mb;
    state.counters["x_of_57.6MB"] = above_mb / 57.6;
  }
}
BENCHMARK(BM_Waveform60MinPeakRss)->Name("BM_Waveform60MinPeakRss/engine")->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Waveform60MinPeakRss)->Name("BM_Waveform60MinPeakRss/doubling_string")->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- batch

// thumb_extract_batch with 8 mid-group frames (through the dispatcher and the
// engines registered as the shell does it) against the same 8 commands run one
// after another.
void BM_ThumbBatch8(benchmark::State& state) {
  const fs::path app_cache = fresh_dir("app-cache");
  StateRegistry registry;
  init_media_engines(registry, app_cache, ffmpeg_path());
  TaskPool pool(4);
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> main_queue;
  bridge::Dispatcher d(pool, [&](std::function<void()> f) {
    std::lock_guard l(m);
    main_queue.push_back(std::move(f));
    cv.notify_all();
  });
  ShellContext ctx{registry, pool, nullptr};
  register_media_commands(d, ctx);
  auto call = [&](const std::string& name, Json args) {
    std::optional<bridge::Reply> got;
    d.dispatch(name, std::move(args), [&](bridge::Reply r) { got = std::move(r); });
    while (!got) {
      std::unique_lock l(m);
      cv.wait(l, [&] { return !main_queue.empty(); });
      auto f = std::move(main_queue.front());
      main_queue.pop_front();
      l.unlock();
      f();
    }
    return *got;
  };

  const std::string src = clip_1080p().string();
  Json reqs = Json::array();
  std::vector<std::vector<std::string>> direct;
  const fs::path scratch = fresh_dir("batch-direct");
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t ts = 4000 + 250 * static_cast<std::uint64_t>(i);  // 4.0 .. 5.75 s: all mid-group
    reqs.push_back({{"src", src}, {"ts_ms", ts}});
    direct.push_back(thumb_ffmpeg_args(src, ts, 240, scratch / thumb_file_name(src, ts, 240)));
  }
  const Json args = Json::parse(Json{{"reqs", reqs}}.dump());
  double sum_batch = 0, sum_direct = 0;
  int n = 0;
  for (auto _ : state) {
    (void)call("thumb_purge", Json::object());
    auto t0 = Clock::now();
    auto r = call("thumb_extract_batch", args);
    const double t_batch = seconds_since(t0);
    if (!r || r->size() != 8 || (*r)[7]["url"].is_null()) state.SkipWithError("batch failed");
    t0 = Clock::now();
    for (const auto& a : direct) run_direct(a);
    const double t_direct = seconds_since(t0);
    state.SetIterationTime(t_batch);
    sum_batch += t_batch;
    sum_direct += t_direct;
    ++n;
  }
  state.counters["batch_s"] = sum_batch / n;
  state.counters["direct_seq_s"] = sum_direct / n;
  state.counters["ratio"] = sum_batch / sum_direct;
  state.counters["permits"] = static_cast<double>(registry.get<ThumbEngine>()->permits());
}
BENCHMARK(BM_ThumbBatch8)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- single flight

// Counts the ffmpeg runs behind an engine: a wrapper that appends a line per
// run and then becomes the real ffmpeg.
struct CountingFfmpeg {
  fs::path dir = fresh_dir("counting-ffmpeg");
  fs::path program = dir / "ffmpeg";
  fs::path log = dir / "runs";
  CountingFfmpeg() {
    std::ofstream(program) << "#!/bin/sh\necho run >> '" << log.string() << "'\nexec '" << ffmpeg_path().string()
                           << "' \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  std::size_t runs() const {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

// 50 concurrent requests for one cold mid-group thumbnail (Arg 0: identical,
// shared by one ffmpeg run) against 50 requests that each need their own run
// (Arg 1: widths 200..249 of the same frame), which is what identical requests
// cost before they were merged.
void BM_Thumb50Requests(benchmark::State& state) {
  const bool identical = state.range(0) == 0;
  const std::string src = clip_1080p().string();
  CountingFfmpeg ff;
  ThumbEngine e(fresh_dir("thumb-50"), ff.program);
  for (auto _ : state) {
    (void)e.purge();
    std::mutex m;
    std::condition_variable cv;
    int answered = 0, failed = 0;
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < 50; ++i)
      e.extract_async(src, 5000, identical ? 240 : 200 + i, [&](TaskEnd<fs::path> end) {
        std::lock_guard l(m);
        failed += !(end && *end);
        ++answered;
        cv.notify_all();
      });
    std::unique_lock l(m);
    cv.wait(l, [&] { return answered == 50; });
    state.SetIterationTime(seconds_since(t0));
    if (failed) state.SkipWithError("extraction failed");
  }
  state.counters["ffmpeg_runs_per_50"] = static_cast<double>(ff.runs()) / static_cast<double>(state.iterations());
  state.counters["permits"] = static_cast<double>(e.permits());
}
BENCHMARK(BM_Thumb50Requests)->Name("BM_Thumb50Requests/identical")->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumb50Requests)->Name("BM_Thumb50Requests/distinct")->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--rss-probe") return rss_probe(argv[2], argv[3], argv[4]);
  // Generate the media before any timing starts.
  (void)clip_1080p();
  (void)audio_60min();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
