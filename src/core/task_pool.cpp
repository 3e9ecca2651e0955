/*
 * Workers wait on the condition variable, take tasks from the shared queue in posting order and
 * run each through run_task.
 */
#include "core/task_pool.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "core/log.hpp"

namespace glimmora {

TaskPool::TaskPool(std::size_t workers) {
  // A request for zero workers still gets one.
  workers = std::max<std::size_t>(1, workers);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

std::size_t TaskPool::default_workers() {
  unsigned hw = std::thread::hardware_concurrency();
  // At least eight: 4 hardware threads give 8, 6 give 12, and an unknown count (0) gives 8.
  return std::max<std::size_t>(8, hw ? hw * 2 : 8);
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Exits only once stopping and the queue is empty, so queued tasks still run before the
      // destructor's join.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(task);
  }
}

void run_task(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(log::kApp, std::string("background task failed: ") + e.what());
  } catch (...) {
    log::error(log::kApp, "background task failed: unknown exception");
  }
}

}  // namespace glimmora
