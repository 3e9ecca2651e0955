#include "media/thumb_engine.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "core/process.hpp"
#include "media/cache_dir.hpp"
#include "media/md5.hpp"

namespace glimmora::media {

std::string thumb_key_text(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) {
  return src + "|" + std::to_string(offset_ms) + "|" + std::to_string(width);
}

std::string thumb_file_name(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) {
  return md5_hex(thumb_key_text(src, offset_ms, width)) + ".webp";
}

std::string offset_seconds_text(std::uint64_t offset_ms) {
  std::string frac = std::to_string(offset_ms % 1000);
  return std::to_string(offset_ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

std::vector<std::string> thumb_ffmpeg_args(const std::string& src, std::uint64_t offset_ms, std::uint32_t width,
                                           const fs::path& out) {
  // Seek before the input so ffmpeg jumps there instead of decoding from the
  // start; one frame, no audio.
  return {"-hide_banner", "-loglevel", "error", "-y", "-ss", offset_seconds_text(offset_ms), "-i", src,
          "-frames:v", "1", "-vf", "scale=" + std::to_string(width) + ":-1", "-an", "-c:v", "libwebp",
          "-quality", "78", out.string()};
}

std::size_t ThumbEngine::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>{}(k.src);
  hash_mix(h, k.offset_ms);
  hash_mix(h, k.width);
  return h;
}

ThumbEngine::ThumbEngine(fs::path cache_dir, fs::path ffmpeg, std::size_t permits)
    : cache_dir_(std::move(cache_dir)), ffmpeg_(std::move(ffmpeg)), gate_(permits) {}

namespace {
std::atomic<ThumbEngine*> g_thumb_engine{nullptr};
}

bool ThumbEngine::init(fs::path cache_dir, fs::path ffmpeg) {
  if (g_thumb_engine.load()) return false;
  auto* fresh = new ThumbEngine(std::move(cache_dir), std::move(ffmpeg));
  ThumbEngine* expected = nullptr;
  if (!g_thumb_engine.compare_exchange_strong(expected, fresh)) {
    delete fresh;  // lost a race with another init: the first one stays
    return false;
  }
  return true;  // never deleted: lives until the process ends
}

ThumbEngine* ThumbEngine::instance() { return g_thumb_engine.load(); }

fs::path ThumbEngine::cache_file(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) const {
  return cache_dir_ / thumb_file_name(src, offset_ms, width);
}

void ThumbEngine::extract_async(std::string src, std::uint64_t offset_ms, std::uint32_t width, Done done,
                                CancelToken cancel) {
  Key key{std::move(src), offset_ms, width};
  if (auto hit = index_.find(key)) {
    done(Result<fs::path>(std::move(*hit)));
    return;
  }
  fs::path out = cache_file(key.src, offset_ms, width);
  // A cached file answers even when the source has since gone away.
  if (metadata_readable(out)) {
    index_.insert(key, out);
    done(Result<fs::path>(std::move(out)));
    return;
  }
  if (!metadata_readable(key.src)) {
    done(Result<fs::path>(fail("source not found: " + key.src)));
    return;
  }
  ensure_dir(out.parent_path());

  auto shared_done = std::make_shared<Done>(std::move(done));
  gate_.submit([this, key = std::move(key), out = std::move(out), shared_done, cancel]() {
    if (cancelled(cancel)) {
      (*shared_done)(std::unexpected(TaskFailure{"task was cancelled"}));
      return;
    }
    TaskEnd<fs::path> end;
    try {
      auto r = run_ffmpeg(key, out);
      // A request whose owner gave up meanwhile leaves its file unrecorded.
      if (r && !cancelled(cancel)) index_.insert(key, *r);
      end = std::move(r);
    } catch (const std::exception& e) {
      end = std::unexpected(TaskFailure{std::string("task failed: ") + e.what()});
    } catch (...) {
      end = std::unexpected(TaskFailure{"task failed"});
    }
    (*shared_done)(std::move(end));
  });
}

Result<fs::path> ThumbEngine::run_ffmpeg(const Key& key, const fs::path& out) {
  proc::SpawnOptions opts;
  opts.args = thumb_ffmpeg_args(key.src, key.offset_ms, key.width, out);
  opts.in = proc::Stdio::Null;
  opts.out = proc::Stdio::Null;
  opts.err = proc::Stdio::Null;  // diagnostics unread: the null device can never fill up
  auto child = proc::spawn(ffmpeg_, opts);
  if (!child) return fail("spawn ffmpeg: " + child.error().message);
  auto status = child->wait();
  if (!status) return fail("spawn ffmpeg: " + status.error().message);
  if (proc::exited_successfully(*status) && metadata_readable(out)) return out;
  return fail("ffmpeg exited " + proc::exit_description(*status) + " without producing " + out.string());
}

Result<fs::path> ThumbEngine::extract(const std::string& src, std::uint64_t offset_ms, std::uint32_t width) {
  // Shared, so a continuation still inside set_value never outlives the promise.
  auto promise = std::make_shared<std::promise<TaskEnd<fs::path>>>();
  auto future = promise->get_future();
  extract_async(src, offset_ms, width, [promise](TaskEnd<fs::path> end) { promise->set_value(std::move(end)); });
  auto end = future.get();
  if (!end) throw std::runtime_error(end.error().description);
  return std::move(*end);
}

Result<void> ThumbEngine::purge() {
  index_.clear();
  return remove_cache_dir(cache_dir_);
}

}  // namespace glimmora::media
