/*
 * Registers the three readiness and AI-configuration page commands on a dispatcher, each bound by
 * value to one base URL, and lets the bridge decode a ProviderConfig argument through
 * decode_provider_config. The check_ready command finds the BackendSupervisor in the shell's state
 * registry each time it runs. The two apply commands pass their decoded argument straight to the
 * HTTP calls in readiness.
 */
#include "backend/readiness_commands.hpp"

#include <stdexcept>

#include "backend/readiness.hpp"
#include "core/poison_mutex.hpp"
#include "core/try.hpp"

namespace glimmora::bridge {
// This specialization is how the dispatcher turns the page's `config` argument into a
// ProviderConfig.
template <>
struct ArgDecoder<backend::ProviderConfig> {
  static backend::ProviderConfig decode(const Json& v) { return backend::decode_provider_config(v); }
};
}  // namespace glimmora::bridge

namespace glimmora::backend {

ProviderConfig decode_provider_config(const Json& v) {
  if (!v.is_object())
    throw std::invalid_argument("invalid type: " + bridge::describe_json(v) + ", expected struct ProviderConfig");
  ProviderConfig c;
  struct Field {
    const char* key;
    std::string ProviderConfig::* member;
  };
  // Pairing each key with a member pointer lets one loop fill all five strings, so a new field
  // needs only a new row here.
  static constexpr Field kFields[] = {
      {"service_type", &ProviderConfig::service_type},
      {"provider", &ProviderConfig::provider},
      {"base_url", &ProviderConfig::base_url},
      {"api_key", &ProviderConfig::api_key},
      {"model", &ProviderConfig::model},
  };
  // Members are checked in the object's key order, then missing ones in field
  // order; members that no field uses are ignored.
  for (auto it = v.begin(); it != v.end(); ++it)
    for (const auto& f : kFields)
      if (it.key() == f.key) c.*f.member = bridge::decode_string(*it);
  for (const auto& f : kFields)
    if (!v.contains(f.key)) throw std::invalid_argument(std::string("missing field `") + f.key + "`");
  return c;
}

void register_readiness_commands_at(bridge::Dispatcher& commands, ShellContext& ctx, const std::string& base_url) {
  // The registry is captured by pointer and dereferenced when a command runs, so ctx.state must
  // outlive every registered command.
  StateRegistry* state = &ctx.state;

  commands.async("check_ready", [state, base_url]() -> Result<OrderedJson> {
    // TRY ends the command with require's error when no supervisor is registered, so check_ready
    // never runs without one.
    auto supervisor = TRY(state->require<BackendSupervisor>());
    return check_ready(*supervisor, base_url);
  });

  commands.async("apply_provider_config", {"config"},
                 [base_url](const ProviderConfig& config) { return apply_provider_config(config, base_url); });

  commands.async("apply_brevaro_preset", {"apiKey"},
                 [base_url](const std::string& key) { return apply_brevaro_preset(key, base_url); });
}

void register_readiness_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx) {
  // The lambdas copy base_url into themselves, so this temporary string may end with the call.
  register_readiness_commands_at(dispatcher, ctx, std::string(kBackendBaseUrl));
}

}  // namespace glimmora::backend
