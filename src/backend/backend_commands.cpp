#include "backend/backend_commands.hpp"

#include <memory>

#include "backend/supervisor.hpp"

namespace glimmora::backend {
namespace {

// Commands are served only after set-up registered the supervisor; an
// earlier call (not possible in a normal run) gets this text.
constexpr const char* kNotRegistered = "backend supervisor not registered";

OrderedJson string_array(const std::vector<std::string>& lines) {
  auto out = OrderedJson::array();
  for (const auto& l : lines) out.push_back(l);
  return out;
}

template <class F>
bridge::Reply with_logs(ShellContext& ctx, F make_reply) {
  auto supervisor = ctx.state.get<BackendSupervisor>();
  if (!supervisor) return std::unexpected(std::string(kNotRegistered));
  auto guard = supervisor->contents.lock();
  if (!guard) return std::unexpected(std::string(kPoisonedLockText));
  return make_reply(recent_logs(**guard));
}

}  // namespace

void register_backend_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx) {
  ShellContext* c = &ctx;  // outlives the dispatcher's table

  dispatcher.add({"get_backend_logs", bridge::Runs::Main, [c](const bridge::Args&) -> bridge::Reply {
                    return with_logs(*c, [](std::vector<std::string> lines) { return string_array(lines); });
                  }});

  dispatcher.add({"get_backend_error_tail", bridge::Runs::Main, [c](const bridge::Args&) -> bridge::Reply {
                    return with_logs(*c, [](std::vector<std::string> lines) { return string_array(error_tail(lines)); });
                  }});

  dispatcher.add({"restart_servers", bridge::Runs::Async, [c](const bridge::Args&) -> bridge::Reply {
                    auto supervisor = c->state.get<BackendSupervisor>();
                    if (!supervisor) return std::unexpected(std::string(kNotRegistered));
                    return bridge::null_reply(restart_servers(*supervisor));
                  }});
}

}  // namespace glimmora::backend
