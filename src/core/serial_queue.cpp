/*
 * Posts append under the mutex; only the post that finds no drain running schedules one on the
 * pool.
 */
#include "core/serial_queue.hpp"

#include <utility>

#include "core/task_pool.hpp"

namespace glimmora {

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (running_) return;  // the running drain picks it up
    running_ = true;
  }
  pool_.post([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the same lock as the empty check, so a racing post either lands before
        // this or starts a fresh drain.
        running_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(task);
  }
}

}  // namespace glimmora
