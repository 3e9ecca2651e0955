#pragma once
// The children's captured output: a bounded queue of tagged lines ("[backend]
// ...", "[backend!] ...", "[cloud] ...") shared by the supervisor and every
// output reader. Bounded twice: at most 2000 lines, and at most 8 MiB of line
// text, so its memory stays bounded whatever a child prints (readers cap each
// line too). At a bound the oldest lines go first, and their memory with them.
// Never cleared: a restart keeps the previous run's lines.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace glimmora::backend {

class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 2000;
  static constexpr std::size_t kByteBudget = std::size_t{8} * 1024 * 1024;

  explicit LogBuffer(std::size_t capacity = kCapacity, std::size_t byte_budget = kByteBudget)
      : slots_(capacity), budget_(byte_budget) {}
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  void push(std::string line) {
    std::lock_guard lock(mutex_);
    if (slots_.empty()) return;
    line.shrink_to_fit();
    while (count_ > 0 && (count_ == slots_.size() || bytes_ + line.capacity() > budget_)) drop_oldest();
    bytes_ += line.capacity();
    slots_[(first_ + count_) % slots_.size()] = std::move(line);
    ++count_;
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
  // Bytes of line text held (string capacities).
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  void drop_oldest() {
    bytes_ -= slots_[first_].capacity();
    std::string().swap(slots_[first_]);
    first_ = (first_ + 1) % slots_.size();
    --count_;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> slots_;  // fixed size: a ring
  const std::size_t budget_;
  std::size_t first_ = 0;  // index of the oldest line
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace glimmora::backend
