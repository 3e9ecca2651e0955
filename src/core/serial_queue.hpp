#pragma once
// Tasks that must not overlap or pass each other (writes to one settings
// file, calls into one credential store) run here: on the async runtime's
// workers, one at a time, in order of posting. A queue holds at most one
// worker, and only while it has tasks.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/task_pool.hpp"

namespace glimmora {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> create(TaskPool& pool) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(pool));
  }

  void post(std::function<void()> task);

 private:
  explicit SerialQueue(TaskPool& pool) : pool_(pool) {}
  void drain();

  TaskPool& pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

}  // namespace glimmora
