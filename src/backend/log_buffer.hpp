#pragma once
// The children's captured output: a bounded queue of tagged lines ("[backend]
// ...", "[backend!] ...", "[cloud] ...") shared by the supervisor and every
// output reader. Room for all lines is taken once, when it is made, so
// appending never grows memory beyond the bound; at the bound the oldest line
// goes first. Never cleared: a restart keeps the previous run's lines.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace glimmora::backend {

class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 2000;

  explicit LogBuffer(std::size_t capacity = kCapacity) : slots_(capacity) {}
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  void push(std::string line) {
    std::lock_guard lock(mutex_);
    if (slots_.empty()) return;
    std::size_t at = (first_ + count_) % slots_.size();
    if (count_ == slots_.size()) {
      at = first_;  // the oldest line makes room
      first_ = (first_ + 1) % slots_.size();
    } else {
      ++count_;
    }
    slots_[at] = std::move(line);
  }

  // The most recent `n` lines (fewer when fewer exist), oldest first.
  std::vector<std::string> last(std::size_t n) const {
    std::lock_guard lock(mutex_);
    std::size_t take = n < count_ ? n : count_;
    std::vector<std::string> out;
    out.reserve(take);
    for (std::size_t i = count_ - take; i < count_; ++i) out.push_back(slots_[(first_ + i) % slots_.size()]);
    return out;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::size_t capacity() const { return slots_.size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> slots_;  // fixed size: a ring
  std::size_t first_ = 0;           // index of the oldest line
  std::size_t count_ = 0;
};

}  // namespace glimmora::backend
