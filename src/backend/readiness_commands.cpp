#include "backend/readiness_commands.hpp"

#include <stdexcept>

#include "backend/readiness.hpp"
#include "core/poison_mutex.hpp"

namespace glimmora::backend {

ProviderConfig decode_provider_config(const Json& v) {
  if (!v.is_object())
    throw std::invalid_argument("invalid type: " + bridge::describe_json(v) + ", expected struct ProviderConfig");
  ProviderConfig c;
  struct Field {
    const char* key;
    std::string ProviderConfig::*member;
  };
  static constexpr Field kFields[] = {
      {"service_type", &ProviderConfig::service_type}, {"provider", &ProviderConfig::provider},
      {"base_url", &ProviderConfig::base_url},         {"api_key", &ProviderConfig::api_key},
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

void register_readiness_commands_at(bridge::Dispatcher& dispatcher, ShellContext& ctx, std::string base_url) {
  StateRegistry* state = &ctx.state;

  dispatcher.add({"check_ready", bridge::Runs::Async, [state, base_url](const bridge::Args&) -> bridge::Reply {
                    auto supervisor = state->get<BackendSupervisor>();
                    if (!supervisor) return std::unexpected(std::string("backend supervisor not registered"));
                    auto record = check_ready(*supervisor, base_url);
                    if (!record) return std::unexpected(record.error().message);
                    return *record;
                  }});

  dispatcher.add({"apply_provider_config", bridge::Runs::Async, [base_url](const bridge::Args& a) -> bridge::Reply {
                    auto config = a.required("config", decode_provider_config);
                    return bridge::null_reply(apply_provider_config(config, base_url));
                  }});

  dispatcher.add({"apply_brevaro_preset", bridge::Runs::Async, [base_url](const bridge::Args& a) -> bridge::Reply {
                    auto key = a.string("apiKey");
                    return bridge::null_reply(apply_brevaro_preset(key, base_url));
                  }});
}

void register_readiness_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx) {
  register_readiness_commands_at(dispatcher, ctx, std::string(kBackendBaseUrl));
}

}  // namespace glimmora::backend
