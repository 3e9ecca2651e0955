#pragma once
// The command surface: one table of named commands that pages invoke over the
// page bridge. Argument decoding, threading and error texts live here once;
// each subsystem only registers its rows, one call per command saying how it
// runs, which argument keys it takes and what its body is:
//
//   commands.main("open_external", {"url"}, [](std::string url) { return open_external(url); });
//   commands.async("check_ready", [state] { return ...; });
//   commands.deferred("waveform_extract", {"src", "buckets"}, waveform_extract);
//   commands.serial("settings", "set_user_config_key", {"key", "value"}, ...);
//
// A parameter's type picks its decoder (see typed_body.hpp); std::optional
// parameters may be absent or null.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/typed_body.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/serial_queue.hpp"
#include "core/task_pool.hpp"

namespace glimmora::bridge {

enum class Runs {
  Main,      // on the main thread; the reply goes out before dispatch returns
  Async,     // on a pool worker; replies in completion order
  Deferred,  // decoded on a pool worker, answered later from any thread
  Serial,    // on a pool worker, one at a time and in call order with its queue
};

class Dispatcher {
 public:
  Dispatcher(TaskPool& pool, MainPoster to_main) : pool_(pool), to_main_(std::move(to_main)) {}

  // Registration. `keys` name the body's parameters in order.
  template <class F>
  void main(std::string name, F body) {
    add(Runs::Main, {}, std::move(name), bind_immediate<0>({}, std::move(body)), nullptr);
  }
  template <std::size_t N, class F>
  void main(std::string name, const char* const (&keys)[N], F body) {
    add(Runs::Main, {}, std::move(name), bind_immediate(to_keys(keys), std::move(body)), nullptr);
  }

  template <class F>
  void async(std::string name, F body) {
    add(Runs::Async, {}, std::move(name), bind_immediate<0>({}, std::move(body)), nullptr);
  }
  template <std::size_t N, class F>
  void async(std::string name, const char* const (&keys)[N], F body) {
    add(Runs::Async, {}, std::move(name), bind_immediate(to_keys(keys), std::move(body)), nullptr);
  }

  // The body takes its Done last and calls it once, from any thread, without
  // holding a worker while it waits.
  template <class F>
  void deferred(std::string name, F body) {
    add(Runs::Deferred, {}, std::move(name), nullptr, bind_deferred<0>({}, std::move(body)));
  }
  template <std::size_t N, class F>
  void deferred(std::string name, const char* const (&keys)[N], F body) {
    add(Runs::Deferred, {}, std::move(name), nullptr, bind_deferred(to_keys(keys), std::move(body)));
  }

  // Commands that may block (a keyring prompt, an fsync, a database copy)
  // but must not overlap or pass each other: all commands naming one queue
  // run one at a time in call order, and their replies reach the main
  // thread in that order.
  template <class F>
  void serial(const std::string& queue, std::string name, F body) {
    add(Runs::Serial, queue, std::move(name), bind_immediate<0>({}, std::move(body)), nullptr);
  }
  template <std::size_t N, class F>
  void serial(const std::string& queue, std::string name, const char* const (&keys)[N], F body) {
    add(Runs::Serial, queue, std::move(name), bind_immediate(to_keys(keys), std::move(body)), nullptr);
  }

  // Start-up check of the table: fails naming the first command that was
  // registered twice (the first registration is the one kept).
  Result<void> check_registrations() const;

  bool has(std::string_view name) const { return commands_.count(name) != 0; }

  // Called on the main thread for each call from a page. `done` runs on the
  // main thread exactly once; Main replies before this returns, Async and
  // Deferred replies arrive in completion order, Serial ones in call order
  // within their queue.
  void dispatch(const std::string& name, Json args, Done done);

  static std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
  static std::string duplicate_text(std::string_view name) {
    return "command " + std::string(name) + " is registered twice";
  }

 private:
  struct Row {
    std::string name;
    Runs runs;
    std::shared_ptr<SerialQueue> queue;  // Serial only
    std::function<Reply(const Args&)> body;
    std::function<void(const Args&, Done)> deferred;
  };

  template <std::size_t N>
  static std::array<std::string_view, N> to_keys(const char* const (&keys)[N]) {
    std::array<std::string_view, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = keys[i];
    return out;
  }

  void add(Runs runs, const std::string& queue, std::string name, std::function<Reply(const Args&)> body,
           std::function<void(const Args&, Done)> deferred);

  TaskPool& pool_;
  MainPoster to_main_;
  std::map<std::string, std::shared_ptr<const Row>, std::less<>> commands_;
  std::map<std::string, std::shared_ptr<SerialQueue>, std::less<>> queues_;
  std::vector<std::string> duplicates_;
};

// Runs a body, turning argument and other failures into the reply's error text.
Reply run_guarded(const std::function<Reply(const Args&)>& body, const Args& args);

}  // namespace glimmora::bridge
