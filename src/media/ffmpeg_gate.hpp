#pragma once
// Each media engine's ffmpeg gate and the task model around it.
//
// Task model: a command body runs the cheap steps (memory index, cache file,
// source check) inline on the runtime worker that started it and never waits
// there. A miss is queued on the gate with a continuation; when its permit is
// granted (first come, first served) the job runs on one of the gate's own
// worker threads, as many as there are permits, which runs ffmpeg and then
// calls the continuation. So a batch of N requests occupies at most P threads
// (P = permits) however large N is, and a granted job never waits for a free
// thread.
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/task_pool.hpp"
#include "media/fair_semaphore.hpp"

namespace glimmora::media {

// max(1, processors / 2); 0 stands for "unknown", taken as 4 processors.
std::size_t permits_for(unsigned logical_processors);
// permits_for() of the processors this process may run on.
std::size_t default_gate_permits();

// A task that ended without producing its answer (an internal fault, or
// cancelled by its owner), with a description for the caller's error text.
struct TaskFailure {
  std::string description;
};

// What an asynchronous extraction hands its continuation: the engine's answer
// (value or error text), or the abnormal end of the task itself.
template <class T>
using TaskEnd = std::expected<Result<T>, TaskFailure>;

// Set by a caller that no longer wants the answer; queued jobs then give their
// permit back without starting ffmpeg.
using CancelToken = std::shared_ptr<const std::atomic<bool>>;

inline bool cancelled(const CancelToken& token) { return token && token->load(); }

class FfmpegGate {
 public:
  explicit FfmpegGate(std::size_t permits);

  std::size_t permits() const { return semaphore_.permits(); }

  // Runs `job` on a gate worker once a permit is granted; the permit is held
  // until the job returns. `job` must not throw.
  void submit(std::function<void()> job);

  // For callers that wait on their own thread (benchmarks, tools).

 private:
  FairSemaphore semaphore_;
  TaskPool workers_;  // destroyed first: finishes jobs in hand before the semaphore goes
};

}  // namespace glimmora::media
