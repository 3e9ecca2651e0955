#pragma once
// Page commands of the backend supervisor: its captured logs, the error tail
// the launcher shows when start-up fails, and the restart behind Retry.
#include "bridge/dispatcher.hpp"
#include "core/shell_context.hpp"

namespace glimmora::backend {

// get_backend_logs (main), get_backend_error_tail (main), restart_servers (async).
void register_backend_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx);

}  // namespace glimmora::backend
