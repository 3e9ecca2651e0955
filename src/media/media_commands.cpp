/*
 * Exposes the thumbnail and waveform engines as bridge commands. Each handler looks up its engine
 * in the state registry, starts an asynchronous extraction and turns the resulting TaskEnd into
 * JSON or an error string for `done`. A thumbnail batch starts one extraction per request and
 * gathers the answers in a shared Batch, which replies once. init_media_engines creates the cache
 * directories and registers the engines, and stop_media_engines kills their running ffmpeg
 * children at shutdown.
 */
#include "media/media_commands.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "bridge/args.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "media/cache_dir.hpp"
#include "media/sample_json.hpp"
#include "media/thumb_engine.hpp"
#include "media/waveform_engine.hpp"

namespace glimmora::bridge {
// Lets the bridge decode a `reqs` argument into ThumbReq values with decode_thumb_reqs.
template <>
struct ArgDecoder<std::vector<media::ThumbReq>> {
  static std::vector<media::ThumbReq> decode(const Json& v) { return media::decode_thumb_reqs(v); }
};
}  // namespace glimmora::bridge

namespace glimmora::media {

using bridge::Done;

namespace fs = std::filesystem;

namespace {

std::string file_address(const fs::path& p) { return "file://" + p.string(); }

// Each batch slot holds exactly one of `url` and `error`, with the other null, next to the
// request's src and ts_ms echoed back.
OrderedJson thumb_result(const ThumbReq& req, const Result<fs::path>& r) {
  OrderedJson out = OrderedJson::object();
  out["src"] = req.src;
  out["ts_ms"] = req.ts_ms;
  out["url"] = r ? OrderedJson(file_address(*r)) : OrderedJson(nullptr);
  out["error"] = r ? OrderedJson(nullptr) : OrderedJson(r.error().message);
  return out;
}

// One batch call: a slot per request, filled in whatever order the requests
// finish; the reply goes out once, when the last slot is filled or the first
// task ends abnormally.
struct Batch {
  std::vector<ThumbReq> reqs;
  Done done;
  // This one token is passed to every extract_async call in the batch, so a single store reaches
  // all of its still-queued requests.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex;
  std::vector<OrderedJson> slots;
  // Counts the unfilled slots; whichever caller brings it to zero under the mutex is the one that
  // replies.
  std::size_t remaining = 0;
  bool replied = false;

  // Setting `replied` first makes every later finish or fail_task call return early, so `done`
  // runs once; the slots are cleared because no reply will use them.
  void fail_task(const std::string& description) {
    {
      std::lock_guard lock(mutex);
      if (replied) return;
      replied = true;
      slots.clear();
    }
    cancel->store(true);  // queued requests give their permits back unused
    done(std::unexpected("thumb task join: " + description));
  }

  void finish(std::size_t i, const Result<fs::path>& r) {
    OrderedJson result = thumb_result(reqs[i], r);
    {
      std::lock_guard lock(mutex);
      if (replied) return;
      slots[i] = std::move(result);
      if (--remaining != 0) return;
      replied = true;
    }
    // Last one in: nobody else touches the slots any more.
    OrderedJson out = OrderedJson::array();
    for (auto& s : slots) out.push_back(std::move(s));
    done(std::move(out));
  }
};

void thumb_extract_one(ShellContext& ctx, std::string src, std::uint64_t ts_ms, std::optional<std::uint32_t> max_w,
                       const Done& done) {
  auto engine = ctx.state.require<ThumbEngine>();
  if (!engine) return done(std::unexpected(engine.error().message));
  (*engine)->extract_async(std::move(src), ts_ms, max_w.value_or(kDefaultThumbWidth), [done](TaskEnd<fs::path> end) {
    if (!end) return done(std::unexpected(end.error().description));
    if (!*end) return done(std::unexpected(end->error().message));
    done(OrderedJson(file_address(**end)));
  });
}

void thumb_extract_batch(ShellContext& ctx, std::vector<ThumbReq> reqs, Done done) {
  auto found = ctx.state.require<ThumbEngine>();
  if (!found) return done(std::unexpected(found.error().message));
  auto& engine = *found;
  // An empty batch replies at once with an empty array, because no finish call would ever bring
  // `remaining` to zero.
  if (reqs.empty()) return done(OrderedJson::array());

  auto batch = std::make_shared<Batch>();
  batch->reqs = std::move(reqs);
  batch->done = std::move(done);
  batch->slots.resize(batch->reqs.size());
  batch->remaining = batch->reqs.size();
  // Every request is started before any answer is awaited; hits answer
  // inline, misses queue on the engine's gate in array order.
  for (std::size_t i = 0; i < batch->reqs.size(); ++i) {
    const ThumbReq& req = batch->reqs[i];
    try {
      engine->extract_async(
          req.src, req.ts_ms, req.max_w.value_or(kDefaultThumbWidth),
          [batch, i](TaskEnd<fs::path> end) {
            if (!end) return batch->fail_task(end.error().description);
            batch->finish(i, *end);
          },
          batch->cancel);
    } catch (const std::exception& e) {
      // A throw stops any further requests from starting; fail_task replies and cancels the ones
      // already queued.
      return batch->fail_task(std::string("task failed: ") + e.what());
    }
  }
}

Result<void> thumb_purge(ShellContext& ctx) {
  auto engine = TRY(ctx.state.require<ThumbEngine>());
  return engine->purge();
}

void waveform_extract(ShellContext& ctx, const std::string& src, std::optional<std::uint32_t> requested,
                      const Done& done) {
  auto found = ctx.state.require<WaveformEngine>();
  if (!found) return done(std::unexpected(found.error().message));
  auto& engine = *found;
  // The default and an explicit count go through the same range check, and a count outside it is
  // refused before any extraction starts.
  const std::uint32_t buckets = requested.value_or(kDefaultBuckets);
  if (buckets < kMinBuckets || buckets > kMaxBuckets)
    return done(std::unexpected("buckets out of range (4..=4096): " + std::to_string(buckets)));
  // src and buckets are copied into the continuation because it may run later on a gate worker,
  // after the caller's reference is gone.
  engine->extract_async(src, buckets, [done, src, buckets](TaskEnd<WaveformEngine::Samples> end) {
    if (!end) return done(std::unexpected(end.error().description));
    if (!*end) return done(std::unexpected(end->error().message));
    OrderedJson out = OrderedJson::object();
    out["src"] = src;
    out["buckets"] = buckets;
    out["samples"] = samples_json(**end);
    done(std::move(out));
  });
}

Result<void> waveform_purge(ShellContext& ctx) {
  auto engine = TRY(ctx.state.require<WaveformEngine>());
  return engine->purge();
}

}  // namespace

// Members may come in any order and unknown ones are skipped; a null max_w counts as absent and is
// later replaced by kDefaultThumbWidth.
std::vector<ThumbReq> decode_thumb_reqs(const Json& value) {
  if (!value.is_array())
    throw std::invalid_argument("invalid type: " + bridge::describe_json(value) + ", expected a sequence");
  std::vector<ThumbReq> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_object())
      throw std::invalid_argument("invalid type: " + bridge::describe_json(item) + ", expected struct ThumbReq");
    ThumbReq req;
    bool has_src = false, has_ts = false;
    for (auto it = item.begin(); it != item.end(); ++it) {
      if (it.key() == "src") {
        req.src = bridge::decode_string(it.value());
        has_src = true;
      } else if (it.key() == "ts_ms") {
        req.ts_ms = bridge::decode_u64(it.value());
        has_ts = true;
      } else if (it.key() == "max_w") {
        if (!it.value().is_null()) req.max_w = bridge::decode_u32(it.value());
      }  // other members are ignored
    }
    if (!has_src) throw std::invalid_argument("missing field `src`");
    if (!has_ts) throw std::invalid_argument("missing field `ts_ms`");
    out.push_back(std::move(req));
  }
  return out;
}

void register_media_commands(bridge::Dispatcher& commands, ShellContext& ctx) {
  using bridge::bind_first;
  // bind_first supplies ctx, so each handler receives the listed arguments after it.
  commands.deferred("thumb_extract_one", {"src", "tsMs", "maxW"}, bind_first(ctx, thumb_extract_one));
  commands.deferred("thumb_extract_batch", {"reqs"}, bind_first(ctx, thumb_extract_batch));
  commands.main("thumb_purge", bind_first(ctx, thumb_purge));
  commands.deferred("waveform_extract", {"src", "buckets"}, bind_first(ctx, waveform_extract));
  commands.main("waveform_purge", bind_first(ctx, waveform_purge));
}

void init_media_engines(StateRegistry& state, const std::optional<fs::path>& app_cache_dir, const fs::path& ffmpeg) {
  // Without a cache directory no engine is registered, so every media command then fails with the
  // registry's require error.
  if (!app_cache_dir) {
    log::warn(log::kApp,
              "[thumb/waveform] app_cache_dir unavailable: unknown path (no XDG_CACHE_HOME and no home directory)");
    return;
  }
  const fs::path thumbs = *app_cache_dir / "thumbs";
  ensure_dir(thumbs);
  // A second initialisation keeps the engines already registered.
  if (!state.get<ThumbEngine>()) state.manage(std::make_shared<ThumbEngine>(thumbs, ffmpeg));
  log::info(log::kApp, "[thumb] engine initialised");
  const fs::path waveforms = *app_cache_dir / "waveforms";
  ensure_dir(waveforms);
  if (!state.get<WaveformEngine>()) state.manage(std::make_shared<WaveformEngine>(waveforms, ffmpeg));
  log::info(log::kApp, "[waveform] engine initialised");
}

void stop_media_engines(const StateRegistry& state) {
  // Either engine may be absent when initialisation was skipped; stop refuses later runs and kills
  // the ffmpeg children still running.
  if (auto thumbs = state.get<ThumbEngine>()) thumbs->stop();
  if (auto waveforms = state.get<WaveformEngine>()) waveforms->stop();
}

}  // namespace glimmora::media
