/*
 * Works out how many permits a gate gets from the processors this process may use, and runs each
 * submitted job under one of them. When a permit is granted, the job goes to a worker pool with
 * one thread per permit. The permit is held in a shared holder and given back only after the job
 * returns.
 */
#include "media/ffmpeg_gate.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace glimmora::media {

std::size_t permits_for(unsigned logical_processors) {
  if (logical_processors == 0) logical_processors = 4;
  return std::max<std::size_t>(1, logical_processors / 2);
}

std::size_t default_gate_permits() {
  unsigned n = 0;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts first, so a process pinned to 2 of 16 processors gets permits_for(2)
  // = 1, not 8.
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return permits_for(n);
}

FfmpegGate::FfmpegGate(std::size_t permits) : semaphore_(permits), workers_(semaphore_.permits()) {}

void FfmpegGate::submit(std::function<void()> job) {
  semaphore_.acquire_async([this, job = std::move(job)](FairSemaphore::Permit permit) mutable {
    // std::function needs copyable state, so the permit travels in a shared holder.
    auto held = std::make_shared<FairSemaphore::Permit>(std::move(permit));
    workers_.post([held, job = std::move(job)] {
      job();
      held->release();
    });
  });
}

}  // namespace glimmora::media
