#include "media/waveform_engine.hpp"

#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/process.hpp"
#include "media/bucket_reduction.hpp"
#include "media/cache_dir.hpp"
#include "media/md5.hpp"
#include "media/pcm_buffer.hpp"
#include "media/waveform_blob.hpp"

namespace glimmora::media {

std::string waveform_key_text(const std::string& src, std::uint32_t buckets) {
  return src + "|" + std::to_string(buckets);
}

std::string waveform_file_name(const std::string& src, std::uint32_t buckets) {
  return md5_hex(waveform_key_text(src, buckets)) + ".f32";
}

std::vector<std::string> waveform_ffmpeg_args(const std::string& src) {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", src, "-vn", "-ac", "1", "-ar", "8000",
          "-f", "s16le", "-"};
}

std::size_t WaveformEngine::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>{}(k.src);
  hash_mix(h, k.buckets);
  return h;
}

WaveformEngine::WaveformEngine(fs::path cache_dir, fs::path ffmpeg, std::size_t permits)
    : cache_dir_(std::move(cache_dir)), ffmpeg_(std::move(ffmpeg)), gate_(permits) {}

namespace {
std::atomic<WaveformEngine*> g_waveform_engine{nullptr};
}

bool WaveformEngine::init(fs::path cache_dir, fs::path ffmpeg) {
  if (g_waveform_engine.load()) return false;
  auto* fresh = new WaveformEngine(std::move(cache_dir), std::move(ffmpeg));
  WaveformEngine* expected = nullptr;
  if (!g_waveform_engine.compare_exchange_strong(expected, fresh)) {
    delete fresh;
    return false;
  }
  return true;  // never deleted: lives until the process ends
}

WaveformEngine* WaveformEngine::instance() { return g_waveform_engine.load(); }

fs::path WaveformEngine::blob_file(const std::string& src, std::uint32_t buckets) const {
  return cache_dir_ / waveform_file_name(src, buckets);
}

void WaveformEngine::extract_async(std::string src, std::uint32_t buckets, Done done, CancelToken cancel) {
  Key key{std::move(src), buckets};
  if (auto hit = index_.find(key)) {
    done(Result<Samples>(**hit));
    return;
  }
  fs::path blob = blob_file(key.src, buckets);
  // A missing, unreadable or torn blob is not an error: it is recomputed
  // and rewritten.
  if (auto values = load_blob(blob)) {
    auto stored = std::make_shared<const Samples>(std::move(*values));
    index_.insert(key, stored);
    done(Result<Samples>(*stored));
    return;
  }
  if (!metadata_readable(key.src)) {
    done(Result<Samples>(fail("source not found: " + key.src)));
    return;
  }
  ensure_dir(blob.parent_path());

  auto shared_done = std::make_shared<Done>(std::move(done));
  gate_.submit([this, key = std::move(key), blob = std::move(blob), shared_done, cancel]() {
    if (cancelled(cancel)) {
      (*shared_done)(std::unexpected(TaskFailure{"task was cancelled"}));
      return;
    }
    TaskEnd<Samples> end;
    try {
      end = run_ffmpeg(key, blob);
    } catch (const std::exception& e) {
      end = std::unexpected(TaskFailure{std::string("task failed: ") + e.what()});
    } catch (...) {
      end = std::unexpected(TaskFailure{"task failed"});
    }
    (*shared_done)(std::move(end));
  });
}

Result<WaveformEngine::Samples> WaveformEngine::run_ffmpeg(const Key& key, const fs::path& blob) {
  proc::SpawnOptions opts;
  opts.args = waveform_ffmpeg_args(key.src);
  opts.in = proc::Stdio::Null;
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Null;  // never read, so it must never be a pipe that can fill up
  auto child = proc::spawn(ffmpeg_, opts);
  if (!child) return fail("spawn ffmpeg: " + child.error().message);

  Samples values;
  {
    PcmBuffer pcm(kPcmInitialCapacity);
    const int fd = child->take_stdout();
    auto read = pcm.read_to_end(fd);
    ::close(fd);  // an ffmpeg still writing now gets EPIPE and ends
    if (!read) {
      // The answer is the read error; the process is only reaped, in the background.
      try {
        std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
      } catch (...) {
      }
      return fail("read pcm: " + read.error().message);
    }
    auto status = child->wait();
    if (!status) return fail("ffmpeg wait: " + status.error().message);
    if (!proc::exited_successfully(*status)) return fail("ffmpeg exited " + proc::exit_description(*status));
    if (pcm.size() < 4) return fail("ffmpeg produced no audio samples");
    values = reduce_buckets(pcm.samples(), key.buckets);
  }  // the samples are freed before the blob is written

  (void)write_blob(blob, values);  // a failed write only costs a recomputation later
  auto stored = std::make_shared<const Samples>(std::move(values));
  index_.insert(key, stored);
  return *stored;
}

Result<WaveformEngine::Samples> WaveformEngine::extract(const std::string& src, std::uint32_t buckets) {
  auto promise = std::make_shared<std::promise<TaskEnd<Samples>>>();
  auto future = promise->get_future();
  extract_async(src, buckets, [promise](TaskEnd<Samples> end) { promise->set_value(std::move(end)); });
  auto end = future.get();
  if (!end) throw std::runtime_error(end.error().description);
  return std::move(*end);
}

Result<void> WaveformEngine::purge() {
  index_.clear();
  return remove_cache_dir(cache_dir_);
}

}  // namespace glimmora::media
