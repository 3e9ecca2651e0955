#pragma once
// A counting semaphore whose waiters are served strictly in arrival order.
// std::counting_semaphore makes no promise about which waiter wakes first, and
// a burst of thumbnail requests must be answered in the order the page asked.
//
// Waiters are either threads (acquire) or callbacks (acquire_async). A freed
// permit goes straight to the oldest waiter, so a late arrival can never
// overtake the queue even when a permit happens to be free at that moment.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace glimmora::media {

class FairSemaphore {
 public:
  // One held permit; released when destroyed (or by release()).
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : sem_(o.sem_) { o.sem_ = nullptr; }
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    void release() noexcept;
    explicit operator bool() const { return sem_ != nullptr; }

   private:
    friend class FairSemaphore;
    explicit Permit(FairSemaphore* sem) : sem_(sem) {}
    FairSemaphore* sem_ = nullptr;
  };

  // Runs once the permit is granted: on the calling thread when a permit is
  // free at once, otherwise on the thread that releases one. Keep it short
  // (hand real work to another thread).
  using Granted = std::function<void(Permit)>;

  explicit FairSemaphore(std::size_t permits);
  FairSemaphore(const FairSemaphore&) = delete;
  FairSemaphore& operator=(const FairSemaphore&) = delete;

  // Blocks the calling thread until its turn comes.
  Permit acquire();
  // Queues a callback instead of a thread.
  void acquire_async(Granted granted);

  std::size_t permits() const { return permits_; }
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct BlockedThread {
    std::condition_variable cv;
    bool granted = false;
  };
  struct Waiter {
    BlockedThread* thread = nullptr;  // either a blocked thread...
    Granted callback;                 // ...or a callback
  };

  void release_one() noexcept;
  void grant(Granted callback) noexcept;

  const std::size_t permits_;
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> queue_;
};

}  // namespace glimmora::media
