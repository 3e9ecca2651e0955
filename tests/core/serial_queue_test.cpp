/*
 * Tests that a SerialQueue built over a multi-worker TaskPool runs posted tasks one at a time, in
 * posting order, and keeps going after a task throws.
 */
#include "core/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace glimmora {
namespace {

TEST(SerialQueue, RunsInPostingOrderOneAtATimeOnAPoolOfMany) {
  TaskPool pool(4);
  auto queue = SerialQueue::create(pool);
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  std::atomic<int> running{0};
  int overlaps = 0;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    queue->post([&, i] {
      // fetch_add returns the count before this task; anything but 0 means another task is running
      // at the same time.
      if (running.fetch_add(1) != 0) ++overlaps;
      std::this_thread::yield();
      running.fetch_sub(1);
      // Notify under the lock: the test may end, and destroy cv, as soon as
      // it sees the last entry.
      std::lock_guard l(m);
      order.push_back(i);
      cv.notify_all();
    });
  }
  std::unique_lock l(m);
  // The test thread waits until all 200 entries are in, then checks overlaps and order.
  cv.wait(l, [&] { return order.size() == kTasks; });
  EXPECT_EQ(overlaps, 0);
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, AFailingTaskDoesNotStopTheOnesBehindIt) {
  // With one worker, the second task can only run if the throw did not kill the worker or stop the
  // queue.
  TaskPool pool(1);
  auto queue = SerialQueue::create(pool);
  std::mutex m;
  std::condition_variable cv;
  bool after = false;
  queue->post([] { throw std::runtime_error("boom"); });
  queue->post([&] {
    std::lock_guard l(m);
    after = true;
    cv.notify_all();
  });
  std::unique_lock l(m);
  cv.wait(l, [&] { return after; });
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace glimmora
