#include "auth/bounded_store.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace glimmora::auth {

Error no_answer_in_time(std::chrono::milliseconds limit) {
  return no_access(fmt::format("the secret service did not answer within {} s", limit.count() / 1000.0));
}

// One thread serves the calls in order, so a store call that hangs delays the
// calls behind it (each still bounded) instead of piling up threads. The
// thread is detached and shares its state with the store: a call that never
// returns keeps only that state alive.
struct BoundedStore::Worker {
  std::shared_ptr<CredentialStore> inner;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;

  static void serve(const std::shared_ptr<Worker>& self) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(self->mutex);
        self->wake.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
        if (self->jobs.empty()) return;
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
      }
      job();
    }
  }
};

namespace {

// One call's answer, filled by the worker, awaited by the caller.
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<T>> answer;
  bool abandoned = false;
};

}  // namespace

BoundedStore::BoundedStore(std::shared_ptr<CredentialStore> inner, std::chrono::milliseconds limit)
    : worker_(std::make_shared<Worker>()), limit_(limit) {
  worker_->inner = std::move(inner);
  std::thread([worker = worker_] { Worker::serve(worker); }).detach();
}

BoundedStore::~BoundedStore() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
  }
  worker_->wake.notify_all();
}

template <class T, class Call>
Result<T> BoundedStore::bounded(Call call) {
  auto slot = std::make_shared<Slot<T>>();
  {
    std::lock_guard lock(worker_->mutex);
    worker_->jobs.emplace_back([slot, call = std::move(call), inner = worker_->inner]() mutable {
      {
        std::lock_guard l(slot->mutex);
        if (slot->abandoned) return;  // its caller has given up: don't start it
      }
      Result<T> answer = call(*inner);
      std::lock_guard l(slot->mutex);
      slot->answer.emplace(std::move(answer));
      slot->done.notify_all();
    });
  }
  worker_->wake.notify_one();

  std::unique_lock lock(slot->mutex);
  auto& answer = slot->answer;
  if (slot->done.wait_for(lock, limit_, [&] { return answer.has_value(); }) && answer) return std::move(*answer);
  slot->abandoned = true;
  lock.unlock();
  worker_->inner->interrupt();
  return std::unexpected(no_answer_in_time(limit_));
}

Result<std::optional<std::string>> BoundedStore::get(std::string_view service, std::string_view account) {
  return bounded<std::optional<std::string>>(
      [s = std::string(service), a = std::string(account)](CredentialStore& store) { return store.get(s, a); });
}

Result<void> BoundedStore::set(std::string_view service, std::string_view account, std::string_view secret) {
  return bounded<void>(
      [s = std::string(service), a = std::string(account), v = std::string(secret)](CredentialStore& store) mutable {
        auto r = store.set(s, a, v);
        std::fill(v.begin(), v.end(), '\0');
        return r;
      });
}

Result<bool> BoundedStore::remove(std::string_view service, std::string_view account) {
  return bounded<bool>(
      [s = std::string(service), a = std::string(account)](CredentialStore& store) { return store.remove(s, a); });
}

void BoundedStore::interrupt() { worker_->inner->interrupt(); }

}  // namespace glimmora::auth
