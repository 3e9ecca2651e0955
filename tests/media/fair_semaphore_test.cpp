#include "media/fair_semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace glimmora::media {
namespace {

// Waits (without sleeping on a clock) until `n` waiters are queued.
void until_waiting(const FairSemaphore& s, std::size_t n) {
  while (s.waiting() < n) std::this_thread::yield();
}

TEST(FairSemaphore, ServesThreadsAndCallbacksInArrivalOrder) {
  FairSemaphore sem(1);
  auto held = sem.acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  std::vector<FairSemaphore::Permit> parked;  // callback permits, released in turn below
  std::atomic<int> granted_callbacks{0};
  // Alternate blocked threads and callbacks; each enters only after the
  // previous one is queued, so the arrival order is known.
  for (int i = 0; i < 12; ++i) {
    if (i % 2 == 0) {
      threads.emplace_back([&, i] {
        auto p = sem.acquire();
        std::lock_guard l(m);
        order.push_back(i);
      });
    } else {
      sem.acquire_async([&, i](FairSemaphore::Permit) {
        {
          std::lock_guard l(m);
          order.push_back(i);
        }
        ++granted_callbacks;

      });
    }
    until_waiting(sem, static_cast<std::size_t>(i) + 1);
  }
  // A newcomer while others wait must queue behind them even if a permit frees up.
  EXPECT_EQ(sem.available(), 0u);
  held.release();
  for (auto& t : threads) t.join();
  while (granted_callbacks.load() < 6) std::this_thread::yield();
  std::vector<int> expected(12);
  for (int i = 0; i < 12; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(FairSemaphore, NeverMoreHoldersThanPermits) {
  for (std::size_t permits : {1u, 2u, 3u}) {
    FairSemaphore sem(permits);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
      threads.emplace_back([&] {
        for (int k = 0; k < 50; ++k) {
          auto p = sem.acquire();
          int now = ++inside;
          int prev = most.load();
          while (now > prev && !most.compare_exchange_weak(prev, now)) {
          }
          std::this_thread::yield();
          --inside;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), static_cast<int>(permits));
    EXPECT_EQ(sem.available(), permits);
  }
}

TEST(FairSemaphore, LongChainsOfImmediateReleasesDoNotRecurse) {
  FairSemaphore sem(1);
  auto held = sem.acquire();
  int served = 0;
  for (int i = 0; i < 200000; ++i) sem.acquire_async([&](FairSemaphore::Permit) { ++served; });
  held.release();  // each callback frees its permit for the next on the same thread
  EXPECT_EQ(served, 200000);
  EXPECT_EQ(sem.available(), 1u);
}

TEST(FairSemaphore, ZeroPermitsMeansOne) {
  FairSemaphore sem(0);
  EXPECT_EQ(sem.permits(), 1u);
  auto p = sem.acquire();
  EXPECT_TRUE(p);
}

}  // namespace
}  // namespace glimmora::media
