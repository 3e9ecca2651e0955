#pragma once
// The command surface: one table of named commands that pages invoke over the
// page bridge. Argument decoding, threading and error texts live here once;
// each subsystem only registers its rows.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "bridge/args.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/task_pool.hpp"

namespace glimmora::bridge {

// Success value, or the error text the page's promise is rejected with.
using Reply = std::expected<OrderedJson, std::string>;
using Done = std::function<void(Reply)>;

enum class Runs { Main, Async };

struct Command {
  std::string name;
  Runs runs = Runs::Main;
  // A body that computes its reply directly (on the main thread for Main, on a
  // pool worker for Async).
  std::function<Reply(const Args&)> body;
  // For Async commands that finish later without holding a worker while they
  // wait: decode the arguments before returning, then call `done` once from
  // any thread.
  std::function<void(const Args&, Done)> deferred;
};

class Dispatcher {
 public:
  Dispatcher(TaskPool& pool, MainPoster to_main) : pool_(pool), to_main_(std::move(to_main)) {}

  void add(Command command);
  bool has(std::string_view name) const { return commands_.count(std::string(name)) != 0; }

  // Called on the main thread for each call from a page. `done` runs on the
  // main thread exactly once; async replies arrive in completion order.
  void dispatch(const std::string& name, Json args, Done done);

  static std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

 private:
  TaskPool& pool_;
  MainPoster to_main_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The reply of a command without a value: null, or the error's outer message.
inline Reply null_reply(const Result<void>& r) {
  if (!r) return std::unexpected(r.error().message);
  return OrderedJson(nullptr);
}

// Runs a body, turning argument and other failures into the reply's error text.
Reply run_guarded(const std::function<Reply(const Args&)>& body, const Args& args);

}  // namespace glimmora::bridge
