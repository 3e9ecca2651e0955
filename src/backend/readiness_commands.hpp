#pragma once
// Page commands for readiness and AI configuration: check_ready,
// apply_provider_config, apply_brevaro_preset (all async: they wait on HTTP).
#include <string>

#include "backend/readiness.hpp"
#include "bridge/dispatcher.hpp"
#include "core/shell_context.hpp"

namespace glimmora::backend {

void register_readiness_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx);

// The same commands talking to another loopback server (tests, benchmarks).
void register_readiness_commands_at(bridge::Dispatcher& dispatcher, ShellContext& ctx, const std::string& base_url);

// Decodes the `config` argument: an object with the five string members;
// throws std::invalid_argument with "missing field `model`" and the like.
ProviderConfig decode_provider_config(const Json& v);

}  // namespace glimmora::backend
