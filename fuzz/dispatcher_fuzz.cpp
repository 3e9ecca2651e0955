// Calls from pages: any command name with any arguments, through the same
// table machinery the shell registers its commands with (main, async,
// deferred and serial rows, typed arguments, failing and throwing bodies).
// Every call gets exactly one reply on the main thread; unknown names and bad
// arguments get their fixed texts; a good call gets its body's value.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <iterator>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "core/task_pool.hpp"
#include "fuzz_check.hpp"

using namespace glimmora;
using namespace glimmora::bridge;

namespace {

// The main thread's queue: replies are posted here and run by the target.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  // Runs posted tasks until `done` holds.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

constexpr const char* kNames[] = {"echo", "sum", "any_value", "later", "in_order", "fails", "throws", "whole"};

struct Table {
  MainQueue main_queue;
  TaskPool pool{2};
  Dispatcher commands{pool, [this](std::function<void()> task) { main_queue.post(std::move(task)); }};

  Table() {
    commands.main("echo", {"text"}, [](std::string text) { return text; });
    commands.main("sum", {"a", "b"}, [](std::uint64_t a, std::optional<std::uint32_t> b) -> Result<std::uint64_t> {
      if (b && a > UINT64_MAX - *b) return fail("overflow");
      return a + b.value_or(0);
    });
    commands.async("any_value", {"value"}, [](Json value) { return value.type_name(); });
    commands.deferred("later", {"n"}, [](std::uint32_t n, Done done) { done(OrderedJson(n)); });
    commands.serial("fuzz", "in_order", {"text"}, [](std::string text) { return text.size(); });
    commands.main("fails", []() -> Result<void> { return fail("failed on purpose"); });
    commands.async("throws", {"text"}, [](std::string) -> std::string { throw std::runtime_error("thrown"); });
    commands.main("whole", [](const Args& args) { return args.raw().dump(); });
    FUZZ_CHECK(commands.check_registrations().has_value());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Table table;
  static std::size_t calls = 0, replies = 0;
  // First byte: one of the registered names (0-7), or else a name of the
  // input's own up to the first newline; the rest is the argument text.
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string name;
  std::string_view args_text = rest;
  if (data[0] < std::size(kNames)) {
    name = kNames[data[0]];
  } else {
    const std::size_t nl = rest.find('\n');
    name = std::string(rest.substr(0, nl));
    args_text = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  Json args = Json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) args = Json::object();
  const Json sent = args;

  std::optional<Reply> reply;
  ++calls;
  table.commands.dispatch(name, std::move(args), [&reply](Reply r) {
    FUZZ_CHECK(!reply.has_value());  // exactly one answer
    reply = std::move(r);
    ++replies;
  });
  table.main_queue.run_until([&] { return reply.has_value(); });
  FUZZ_CHECK(replies == calls);

  if (!table.commands.has(name)) {
    FUZZ_CHECK(!*reply && reply->error() == Dispatcher::not_found_text(name));
    return 0;
  }
  if (!*reply) {
    const std::string& text = reply->error();
    const bool arg_error = text.starts_with("invalid args `") || text.starts_with("command " + name + " missing required key ");
    FUZZ_CHECK(arg_error || (name == "fails" && text == "failed on purpose") || (name == "throws" && text == "thrown") ||
               (name == "sum" && text == "overflow"));
    return 0;
  }
  if (name == "echo") FUZZ_CHECK(Json::parse((*reply)->dump()) == sent.at("text"));
  if (name == "whole") FUZZ_CHECK((*reply)->get<std::string>() == sent.dump());
  FUZZ_CHECK(name != "fails" && name != "throws");
  return 0;
}
