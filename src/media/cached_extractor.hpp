#pragma once
// The lookup chain both media engines share: memory index -> cache file ->
// source check -> one gated ffmpeg run per key -> memory index; and purge.
//
// An engine supplies a Spec:
//   Key, KeyHash          the request as the caller passed it (Key has `src`)
//   Stored                what the memory index keeps
//   Answer                what a caller gets; Spec::answer(const Stored&)
//   fs::path file(const fs::path& cache_dir, const Key&) const
//   std::optional<Stored> load(const fs::path& file) const     the disk step
//   Result<Stored> run(const Key&, const fs::path& file, FfmpegRunner&) const
//
// Identical requests in flight together share one ffmpeg run: the first
// queues it on the gate, later ones wait for its answer.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "media/cache_dir.hpp"
#include "media/ffmpeg_gate.hpp"
#include "media/ffmpeg_runner.hpp"
#include "media/memory_index.hpp"

namespace glimmora::media {

template <class Spec>
class CachedExtractor {
 public:
  using Key = typename Spec::Key;
  using KeyHash = typename Spec::KeyHash;
  using Stored = typename Spec::Stored;
  using Answer = typename Spec::Answer;
  using Done = std::function<void(TaskEnd<Answer>)>;

  // No file-system access: the set-up step creates the directory beforehand.
  CachedExtractor(std::filesystem::path cache_dir, std::filesystem::path ffmpeg, std::size_t permits,
                  std::chrono::milliseconds stall, Spec spec = {})
      : spec_(std::move(spec)), cache_dir_(std::move(cache_dir)), runner_(std::move(ffmpeg), stall), gate_(permits) {}
  CachedExtractor(const CachedExtractor&) = delete;
  CachedExtractor& operator=(const CachedExtractor&) = delete;
  // Running ffmpeg children are killed; queued requests then end at once with
  // kStoppedText while the gate's workers finish.
  ~CachedExtractor() { runner_.stop_all(); }

  // Memory and cache-file hits and source errors call `done` before
  // returning, on this thread; a miss calls it later from a gate worker. A
  // set `cancel` makes a still-queued request end with a TaskFailure (its
  // ffmpeg run is skipped when no one else waits for it).
  void lookup_async(const Key& key, Done done, CancelToken cancel = nullptr) {
    if (auto hit = index_.find(key)) return done(Result<Answer>(Spec::answer(*hit)));
    std::filesystem::path file = spec_.file(cache_dir_, key);
    // A cached file answers even when the source has since gone away.
    if (auto stored = spec_.load(file)) {
      index_.insert(key, *stored);
      return done(Result<Answer>(Spec::answer(*stored)));
    }
    if (auto refused = check_source(key.src); !refused) return done(Result<Answer>(std::unexpected(refused.error())));

    std::shared_ptr<Flight> flight;
    std::optional<Stored> just_done;
    {
      std::lock_guard lock(flights_mutex_);
      if (auto it = flights_.find(key); it != flights_.end()) {
        it->second->waiters.push_back({std::move(done), std::move(cancel)});
        return;
      }
      // A run that just finished recorded its answer before leaving this map.
      just_done = index_.find(key);
      if (!just_done) {
        flight = std::make_shared<Flight>();
        flight->waiters.push_back({std::exchange(done, nullptr), std::move(cancel)});
        flights_.emplace(key, flight);
      }
    }
    if (just_done) return done(Result<Answer>(Spec::answer(*just_done)));
    ensure_dir(file.parent_path());
    try {
      gate_.submit([this, key, file = std::move(file), flight] { fly(key, file, flight); });
    } catch (const std::exception& e) {
      // Never leave a flight behind that no run will ever land.
      end_flight(key, flight, std::unexpected(TaskFailure{std::string("task failed: ") + e.what()}));
    }
  }

  // The same, waiting on the calling thread (never call it from a gate worker).
  // An abnormal end of the task is thrown as std::runtime_error.
  Result<Answer> lookup(const Key& key) {
    // Shared, so a continuation still inside set_value never outlives the promise.
    auto promise = std::make_shared<std::promise<TaskEnd<Answer>>>();
    auto future = promise->get_future();
    lookup_async(key, [promise](TaskEnd<Answer> end) { promise->set_value(std::move(end)); });
    auto end = future.get();
    if (!end) throw std::runtime_error(end.error().description);
    return std::move(*end);
  }

  // Empties the memory index and deletes the cache directory (a symbolic link
  // in its place is removed as a link). "purge <dir>: <system error>".
  Result<void> purge() {
    index_.clear();
    return remove_cache_dir(cache_dir_);
  }

  // Shutdown: running ffmpeg children are killed (and reaped), later runs
  // refused; their requests end with kStoppedText.
  void stop() { runner_.stop_all(); }

  std::filesystem::path file(const Key& key) const { return spec_.file(cache_dir_, key); }
  const std::filesystem::path& cache_dir() const { return cache_dir_; }
  const std::filesystem::path& ffmpeg() const { return runner_.program(); }
  std::size_t permits() const { return gate_.permits(); }

 private:
  struct Waiter {
    Done done;
    CancelToken cancel;
  };
  struct Flight {
    std::vector<Waiter> waiters;  // guarded by flights_mutex_
  };

  // Runs on a gate worker under a permit.
  void fly(const Key& key, const std::filesystem::path& file, const std::shared_ptr<Flight>& flight) {
    {
      // Everyone gave up while it queued: the turn goes back without ffmpeg,
      // and a request arriving from now on starts a flight of its own.
      std::unique_lock lock(flights_mutex_);
      if (std::all_of(flight->waiters.begin(), flight->waiters.end(),
                      [](const Waiter& w) { return cancelled(w.cancel); })) {
        flights_.erase(key);
        auto waiters = std::move(flight->waiters);
        lock.unlock();
        for (auto& w : waiters) w.done(std::unexpected(TaskFailure{"task was cancelled"}));
        return;
      }
    }
    TaskEnd<Stored> end;
    if (runner_.stopping()) {
      end = Result<Stored>(fail(kStoppedText));
    } else {
      try {
        end = spec_.run(key, file, runner_);
      } catch (const std::exception& e) {
        end = std::unexpected(TaskFailure{std::string("task failed: ") + e.what()});
      } catch (...) {
        end = std::unexpected(TaskFailure{"task failed"});
      }
    }
    end_flight(key, flight, std::move(end));
  }

  // Records a result (before the flight leaves the map, so a request arriving
  // in between finds it in the index instead of starting a new run) and
  // answers every waiter.
  void end_flight(const Key& key, const std::shared_ptr<Flight>& flight, TaskEnd<Stored> end) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard lock(flights_mutex_);
      bool live = false;
      for (const auto& w : flight->waiters) live = live || !cancelled(w.cancel);
      // A result whose every requester gave up meanwhile stays unrecorded.
      if (end && *end && live) index_.insert(key, **end);
      flights_.erase(key);
      waiters = std::move(flight->waiters);
    }
    for (auto& w : waiters) {
      if (cancelled(w.cancel)) {
        w.done(std::unexpected(TaskFailure{"task was cancelled"}));
      } else if (!end) {
        w.done(std::unexpected(end.error()));
      } else if (!*end) {
        w.done(Result<Answer>(std::unexpected(end->error())));
      } else {
        w.done(Result<Answer>(Spec::answer(**end)));
      }
    }
  }

  const Spec spec_;
  const std::filesystem::path cache_dir_;
  MemoryIndex<Key, Stored, KeyHash> index_;
  std::mutex flights_mutex_;
  std::unordered_map<Key, std::shared_ptr<Flight>, KeyHash> flights_;
  FfmpegRunner runner_;
  FfmpegGate gate_;  // destroyed first: its workers finish their jobs while the rest still exists
};

}  // namespace glimmora::media
