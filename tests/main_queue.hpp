#pragma once
// Stands in for the event loop in command tests: functions posted to the
// "main thread" queue up until the test drains them on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/task_pool.hpp"

namespace glimmora::testing {

struct MainQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  std::chrono::seconds limit{120};

  MainPoster poster() {
    return [this](std::function<void()> f) {
      // Notified under the lock: once the test has taken the last reply it
      // may destroy the queue, which must not happen while a worker is still
      // inside notify_all.
      std::lock_guard l(m);
      q.push_back(std::move(f));
      cv.notify_all();
    };
  }

  // Runs posted functions until `done` holds; fails the test when nothing
  // arrives within `limit`.
  void drain_until(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> f;
      {
        std::unique_lock l(m);
        cv.wait_for(l, limit, [&] { return !q.empty(); });
        if (q.empty()) {
          ADD_FAILURE() << "timed out waiting for a reply";
          return;
        }
        f = std::move(q.front());
        q.pop_front();
      }
      f();
    }
  }
};

}  // namespace glimmora::testing
