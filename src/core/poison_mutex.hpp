#pragma once
// A mutex over a value that becomes unusable once a holder fails (throws)
// while holding it: the guarded contents may be half-updated, so later callers
// get an error instead of a view of broken state.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace glimmora {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedError {};

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), entry_(o.entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > entry_) owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), entry_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int entry_;
  };

  template <class... A>
  explicit PoisonMutex(A&&... args) : value_(std::forward<A>(args)...) {}

  std::expected<Guard, PoisonedError> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_.load()) return std::unexpected(PoisonedError{});
    return Guard(this, std::move(l));
  }

  bool poisoned() const { return poisoned_.load(); }
  // Marks the lock as if a holder had failed inside (used by tests).
  void poison() { poisoned_.store(true); }

  // Direct access for the owner's destructor, when no other user can exist.
  T& unsafe_value() { return value_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace glimmora
