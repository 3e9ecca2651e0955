#pragma once
// The async runtime: a fixed set of worker threads running posted tasks in
// order of posting. Commands that wait on the network, child processes or
// ffmpeg run here so the main thread keeps serving the window.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace glimmora {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  ~TaskPool();  // finishes queued tasks, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  std::size_t size() const { return threads_.size(); }

  // Default worker count: enough for overlapping network waits on a small machine.
  static std::size_t default_workers();

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs one task; an exception it lets out is logged and goes no further, so
// a failed task never takes its worker (and the process) with it.
void run_task(const std::function<void()>& task) noexcept;

// Runs a function on the main (event-loop) thread. The platform host supplies
// the real one; tests use a queue they drain themselves.
using MainPoster = std::function<void(std::function<void()>)>;

}  // namespace glimmora
