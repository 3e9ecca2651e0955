#include "backend/backend_commands.hpp"

#include <memory>

#include "backend/supervisor.hpp"
#include "core/try.hpp"

namespace glimmora::backend {
namespace {

OrderedJson string_array(const std::vector<std::string>& lines) {
  auto out = OrderedJson::array();
  for (const auto& l : lines) out.push_back(l);
  return out;
}

// The supervisor is registered when the first launch is over, while the
// launcher page already runs: an earlier call gets the "not registered" text.
template <class F>
Result<OrderedJson> with_logs(ShellContext& ctx, F make_reply) {
  auto supervisor = TRY(ctx.state.require<BackendSupervisor>());
  auto guard = supervisor->contents.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  return make_reply(recent_logs(**guard));
}

}  // namespace

void register_backend_commands(bridge::Dispatcher& commands, ShellContext& ctx) {
  ShellContext* c = &ctx;  // outlives the dispatcher's table

  commands.main("get_backend_logs", [c] {
    return with_logs(*c, [](const std::vector<std::string>& lines) { return string_array(lines); });
  });

  commands.main("get_backend_error_tail", [c] {
    return with_logs(*c, [](const std::vector<std::string>& lines) { return string_array(error_tail(lines)); });
  });

  commands.async("restart_servers", [c]() -> Result<void> {
    auto supervisor = TRY(c->state.require<BackendSupervisor>());
    return restart_servers(*supervisor);
  });
}

}  // namespace glimmora::backend
