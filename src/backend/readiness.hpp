#pragma once
// Readiness of the local backend and forwarding of AI provider settings to it.
// Every call talks plain HTTP to the loopback backend with a client of its
// own (own timeout, no retry, no proxy) and keeps nothing between calls.
#include <string>
#include <string_view>

#include "backend/supervisor.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace glimmora::backend {

// Where the backend listens. The functions below take the base URL as a
// parameter so they can be pointed at another loopback server; the commands
// always use this one.
inline constexpr std::string_view kBackendBaseUrl = "http://127.0.0.1:5679";

inline constexpr long kHealthTimeoutMs = 800;
inline constexpr long kConfigListTimeoutMs = 3000;
inline constexpr long kConfigPostTimeoutMs = 15000;

// One AI provider setting as the page sends it.
struct ProviderConfig {
  std::string service_type;
  std::string provider;
  std::string base_url;
  std::string api_key;
  std::string model;
};

// GET /api/v1/health answered 200..399 within 800 ms (body ignored).
bool probe_health(std::string_view base_url);

// GET /api/v1/ai-configs answered 200..299 within 3 s with a JSON list that
// has at least one entry.
bool probe_has_configs(std::string_view base_url);

// The list rule on a response body: an object whose `data` is a non-empty
// array, or (without a `data` member) a non-empty top-level array.
bool lists_configs(std::string_view body);

// The readiness status record, members in this order: backend, has_configs,
// cloud, target_url, glimmora_home, mode. Both requests are made before the
// supervisor lock is taken (only to read the mode), so a slow backend never
// holds it. Error: the poisoned-lock text.
Result<OrderedJson> check_ready(BackendSupervisor& supervisor, std::string_view base_url = kBackendBaseUrl);

// The configuration entry posted for one provider setting, members in order:
// api_key, base_url, model (one-element array), name ("provider-service"),
// priority 80, provider, service_type.
OrderedJson configuration_entry(const ProviderConfig& config);

// POST the configuration entry. Errors: the HTTP client's description of a
// transport failure, or "配置失败 {status}: {body}".
Result<void> apply_provider_config(const ProviderConfig& config, std::string_view base_url = kBackendBaseUrl);

// POST {"api_key": trimmed key} to the preset endpoint. Errors:
// "API Key 不能为空" (nothing sent), a transport failure's description, or
// "preset 失败 {status}: {body}".
Result<void> apply_brevaro_preset(std::string_view api_key, std::string_view base_url = kBackendBaseUrl);

// The standard reason phrase of an HTTP status, or empty when it has none.
std::string_view reason_phrase(long status);

// "422 Unprocessable Entity", or "599 <unknown status code>".
std::string status_text(long status);

}  // namespace glimmora::backend
