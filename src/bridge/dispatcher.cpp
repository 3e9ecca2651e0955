/*
 * Holds the command table and runs each page call on its registered thread. add stores one shared
 * row per name; a repeated name is kept aside for check_registrations instead of replacing the
 * first row. dispatch answers unknown names at once and runs Main rows inline. Any other row
 * becomes a task that goes to the row's serial queue or to the pool. Replies from those tasks are
 * posted back through to_main, and an atomic flag lets only the first one through.
 */
#include "bridge/dispatcher.hpp"

#include <atomic>
#include <memory>

#include "core/log.hpp"

namespace glimmora::bridge {

namespace {

void log_unknown_failure(std::string_view name) {
  log::error(log::kApp, "command " + std::string(name) + " failed with an unknown exception");
}

}  // namespace

// Serial rows naming the same queue share one SerialQueue, created on its first use. Other modes
// get no queue and later go to the pool.
void Dispatcher::add(Runs runs, const std::string& queue, std::string name, std::function<Reply(const Args&)> body,
                     std::function<void(const Args&, Done)> deferred) {
  if (commands_.count(name) != 0) {
    duplicates_.push_back(std::move(name));
    return;
  }
  auto row = std::make_shared<Row>();
  row->name = name;
  row->runs = runs;
  row->body = std::move(body);
  row->deferred = std::move(deferred);
  if (runs == Runs::Serial) {
    auto& q = queues_[queue];
    if (!q) q = SerialQueue::create(pool_);
    row->queue = q;
  }
  commands_.emplace(std::move(name), std::move(row));
}

Result<void> Dispatcher::check_registrations() const {
  // Only the first duplicate is named, even when several exist.
  if (!duplicates_.empty()) return fail(duplicate_text(duplicates_.front()));
  return {};
}

// Anything derived from std::exception, ArgError included, becomes the reply text. Other throws
// are logged and answered with a fixed text.
Reply run_guarded(const std::function<Reply(const Args&)>& body, const Args& args) {
  try {
    return body(args);
  } catch (const std::exception& e) {  // argument errors included
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    log_unknown_failure(args.command());
    return std::unexpected(std::string("command failed"));
  }
}

void Dispatcher::dispatch(const std::string& name, Json args, Done done) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    done(std::unexpected(not_found_text(name)));
    return;
  }
  std::shared_ptr<const Row> row = it->second;
  if (row->runs == Runs::Main) {
    Args a(args, row->name);
    done(run_guarded(row->body, a));
    return;
  }

  // Off the main thread: the reply hops back to it, whichever thread finishes.
  auto payload = std::make_shared<Json>(std::move(args));
  auto to_main = to_main_;
  auto shared_done = std::make_shared<Done>(std::move(done));
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto reply_on_main = [to_main, shared_done, fired](Reply r) {
    // A deferred body that calls Done and then throws produces a second reply from the catch; the
    // flag drops it, as it drops any later call.
    if (fired->exchange(true)) return;  // a page gets exactly one answer
    to_main([shared_done, r = std::move(r)]() mutable { (*shared_done)(std::move(r)); });
  };
  // Each task holds its row, so a table torn down first leaves no task behind.
  auto task = [row, payload, reply_on_main]() {
    Args a(*payload, row->name);
    // Decoding happens inside the deferred binding, so argument errors land in these handlers too.
    if (row->deferred) {
      try {
        row->deferred(a, reply_on_main);
      } catch (const std::exception& e) {
        reply_on_main(std::unexpected(std::string(e.what())));
      } catch (...) {
        log_unknown_failure(row->name);
        reply_on_main(std::unexpected(std::string("command failed")));
      }
      return;
    }
    reply_on_main(run_guarded(row->body, a));
  };
  // Only Serial rows carry a queue; Async and Deferred tasks go straight to the pool.
  if (row->queue) {
    row->queue->post(std::move(task));
  } else {
    pool_.post(std::move(task));
  }
}

}  // namespace glimmora::bridge
