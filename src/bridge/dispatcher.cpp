#include "bridge/dispatcher.hpp"

#include <atomic>
#include <memory>

namespace glimmora::bridge {

void Dispatcher::add(Command command) {
  auto name = command.name;
  commands_[name] = std::move(command);
}

Reply run_guarded(const std::function<Reply(const Args&)>& body, const Args& args) {
  try {
    return body(args);
  } catch (const std::exception& e) {  // argument errors included
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("command failed"));
  }
}

void Dispatcher::dispatch(const std::string& name, Json args, Done done) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    done(std::unexpected(not_found_text(name)));
    return;
  }
  const Command& cmd = it->second;
  if (cmd.runs == Runs::Main) {
    Args a(args, cmd.name);
    done(run_guarded(cmd.body, a));
    return;
  }

  // Async: the reply hops back to the main thread, whichever thread finishes.
  auto payload = std::make_shared<Json>(std::move(args));
  auto to_main = to_main_;
  auto shared_done = std::make_shared<Done>(std::move(done));
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto reply_on_main = [to_main, shared_done, fired](Reply r) {
    if (fired->exchange(true)) return;  // a page gets exactly one answer
    to_main([shared_done, r = std::move(r)]() mutable { (*shared_done)(std::move(r)); });
  };
  const Command* c = &cmd;  // the table outlives every call
  pool_.post([c, payload, reply_on_main]() {
    Args a(*payload, c->name);
    if (c->deferred) {
      try {
        c->deferred(a, reply_on_main);
      } catch (const std::exception& e) {
        reply_on_main(std::unexpected(std::string(e.what())));
      } catch (...) {
        reply_on_main(std::unexpected(std::string("command failed")));
      }
      return;
    }
    reply_on_main(run_guarded(c->body, a));
  });
}

}  // namespace glimmora::bridge
