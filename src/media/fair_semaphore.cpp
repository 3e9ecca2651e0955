#include "media/fair_semaphore.hpp"

#include <algorithm>
#include <utility>

namespace glimmora::media {

namespace {
// Callbacks granted while another grant runs on the same thread (a callback
// that releases its permit at once) are queued here and run afterwards, so a
// long queue never turns into deep recursion.
struct PendingGrant {
  FairSemaphore* sem;
  FairSemaphore::Granted callback;
};
thread_local std::deque<PendingGrant>* tl_pending = nullptr;
}  // namespace

FairSemaphore::Permit& FairSemaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = std::exchange(o.sem_, nullptr);
  }
  return *this;
}

void FairSemaphore::Permit::release() noexcept {
  if (auto* s = std::exchange(sem_, nullptr)) s->release_one();
}

FairSemaphore::FairSemaphore(std::size_t permits) : permits_(std::max<std::size_t>(1, permits)), available_(permits_) {}

std::size_t FairSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t FairSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

FairSemaphore::Permit FairSemaphore::acquire() {
  std::unique_lock lock(mutex_);
  if (available_ > 0 && queue_.empty()) {
    --available_;
    return Permit(this);
  }
  BlockedThread me;
  queue_.push_back(Waiter{&me, {}});
  me.cv.wait(lock, [&] { return me.granted; });
  return Permit(this);  // handed over by release_one; `available_` was not touched
}

void FairSemaphore::acquire_async(Granted granted) {
  {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !queue_.empty()) {
      queue_.push_back(Waiter{nullptr, std::move(granted)});
      return;
    }
    --available_;
  }
  grant(std::move(granted));
}

void FairSemaphore::release_one() noexcept {
  Granted next;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      ++available_;
      return;
    }
    Waiter w = std::move(queue_.front());
    queue_.pop_front();
    if (w.thread) {
      // Notify under the lock: the waiter's state lives on its stack and may
      // vanish as soon as it sees `granted`.
      w.thread->granted = true;
      w.thread->cv.notify_one();
      return;
    }
    next = std::move(w.callback);
  }
  grant(std::move(next));
}

void FairSemaphore::grant(Granted callback) noexcept {
  if (tl_pending) {
    tl_pending->push_back({this, std::move(callback)});
    return;
  }
  std::deque<PendingGrant> pending;
  tl_pending = &pending;
  pending.push_back({this, std::move(callback)});
  while (!pending.empty()) {
    PendingGrant g = std::move(pending.front());
    pending.pop_front();
    try {
      g.callback(Permit(g.sem));
    } catch (...) {
      // The permit went back with the unwinding; the callback's owner is
      // responsible for reporting its own failure.
    }
  }
  tl_pending = nullptr;
}

}  // namespace glimmora::media
