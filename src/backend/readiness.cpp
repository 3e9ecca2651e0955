#include "backend/readiness.hpp"

#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <utility>

#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

// ---- HTTP ------------------------------------------------------------------

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when not read or unreadable
};

struct HttpRequest {
  std::string url;
  long timeout_ms = 0;
  std::optional<std::string> json_body;  // POST when present, else GET
  // Whether the body of a response with this status is wanted; when not, the
  // transfer ends as soon as the headers are in, as an HTTP client that hands
  // back the response before reading its body would.
  bool (*wants_body)(long status) = nullptr;
};

struct Transfer {
  CURL* curl = nullptr;
  bool (*wants_body)(long) = nullptr;
  bool headers_done = false;
  bool stopped_after_headers = false;
  long status = 0;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  bool blank = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
  if (blank) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {  // interim 1xx answers are followed by the real one
      t->headers_done = true;
      t->status = code;
      if (!t->wants_body(code)) {
        t->stopped_after_headers = true;
        return 0;  // ends the transfer; reported as a write error we expect
      }
    }
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

// curl's own description of a failed transfer: the code's text, then the
// detail from the error buffer when it adds anything.
std::string transport_error_text(CURLcode rc, const char* errbuf) {
  std::string text = curl_easy_strerror(rc);
  std::string detail = errbuf ? errbuf : "";
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

// One request on a fresh easy handle: its own timeout, no retry, no proxy,
// no redirect following.
Result<HttpResponse> http_call(const HttpRequest& req) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("failed to create the HTTP client");
  struct Cleanup {
    CURL* c;
    curl_slist* h = nullptr;
    ~Cleanup() {
      curl_slist_free_all(h);
      curl_easy_cleanup(c);
    }
  } cleanup{curl};

  Transfer t;
  t.curl = curl;
  t.wants_body = req.wants_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  // Loopback traffic must never be diverted by proxy variables of the session.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (req.json_body) {
    // "Expect:" off: curl would otherwise wait for a 100 answer on larger bodies.
    cleanup.h = curl_slist_append(cleanup.h, "Content-Type: application/json");
    cleanup.h = curl_slist_append(cleanup.h, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.h);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.json_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json_body->size()));
  }

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    long code = t.status;
    if (!t.headers_done) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return HttpResponse{code, std::move(t.body)};
  }
  if (t.stopped_after_headers) return HttpResponse{t.status, {}};
  // The response arrived but its body could not be read whole: an unreadable
  // body counts as empty.
  if (t.headers_done) return HttpResponse{t.status, {}};
  return fail(transport_error_text(rc, errbuf));
}

bool is_2xx(long s) { return s >= 200 && s <= 299; }
bool never(long) { return false; }
bool unless_2xx(long s) { return !is_2xx(s); }

std::string join_url(std::string_view base, std::string_view path) {
  std::string url(base);
  url += path;
  return url;
}

// ---- Text ------------------------------------------------------------------

// The characters with the Unicode White_Space property, UTF-8 encoded. In
// UTF-8 no character's encoding is the tail of another's, so matching these
// at either end of a text trims whole characters.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

std::string_view trim_white_space(std::string_view s) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (auto w : kWhiteSpace) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        trimmed = true;
      }
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        trimmed = true;
      }
    }
  }
  return s;
}

std::string failure_text(std::string_view prefix, const HttpResponse& r) {
  return std::string(prefix) + " " + status_text(r.status) + ": " + utf8::lossy(r.body);
}

std::string dump_json(const OrderedJson& j) {
  // Strings from pages are valid UTF-8; anything else is replaced, not thrown on.
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

// ---- Reason phrases ----------------------------------------------------------

std::string_view reason_phrase(long status) {
  // The registered HTTP status codes with their customary phrases
  // (413 and 422 under their long-standing names).
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  return {};
}

std::string status_text(long status) {
  auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// ---- Readiness -------------------------------------------------------------

bool probe_health(std::string_view base_url) {
  HttpRequest req{join_url(base_url, "/api/v1/health"), kHealthTimeoutMs, std::nullopt, never};
  auto r = http_call(req);
  return r && r->status >= 200 && r->status <= 399;
}

bool lists_configs(std::string_view body) {
  Json v = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return false;
  if (v.is_object()) {
    auto it = v.find("data");
    return it != v.end() && it->is_array() && !it->empty();
  }
  return v.is_array() && !v.empty();
}

bool probe_has_configs(std::string_view base_url) {
  HttpRequest req{join_url(base_url, "/api/v1/ai-configs"), kConfigListTimeoutMs, std::nullopt, is_2xx};
  auto r = http_call(req);
  return r && is_2xx(r->status) && lists_configs(r->body);
}

Result<OrderedJson> check_ready(BackendSupervisor& supervisor, std::string_view base_url) {
  bool backend = probe_health(base_url);
  bool has_configs = backend && probe_has_configs(base_url);

  BackendMode mode;
  {
    auto guard = supervisor.contents.lock();
    if (!guard) return fail(std::string(kPoisonedLockText));
    mode = (*guard)->mode;
  }

  OrderedJson record = OrderedJson::object();
  record["backend"] = backend;
  record["has_configs"] = has_configs;
  record["cloud"] = true;
  record["target_url"] = std::string(base_url) + "/";
  record["glimmora_home"] = supervisor.home.string();
  record["mode"] = std::string(mode_name(mode));
  return record;
}

// ---- AI configuration --------------------------------------------------------

OrderedJson configuration_entry(const ProviderConfig& c) {
  OrderedJson entry = OrderedJson::object();
  entry["api_key"] = c.api_key;
  entry["base_url"] = c.base_url;
  entry["model"] = OrderedJson::array({c.model});
  entry["name"] = c.provider + "-" + c.service_type;
  entry["priority"] = 80;
  entry["provider"] = c.provider;
  entry["service_type"] = c.service_type;
  return entry;
}

Result<void> apply_provider_config(const ProviderConfig& config, std::string_view base_url) {
  HttpRequest req{join_url(base_url, "/api/v1/ai-configs"), kConfigPostTimeoutMs,
                  dump_json(configuration_entry(config)), unless_2xx};
  auto r = http_call(req);
  if (!r) return std::unexpected(r.error());
  if (is_2xx(r->status)) return {};
  return fail(failure_text("配置失败", *r));
}

Result<void> apply_brevaro_preset(std::string_view api_key, std::string_view base_url) {
  auto key = trim_white_space(api_key);
  if (key.empty()) return fail("API Key 不能为空");
  OrderedJson body = OrderedJson::object();
  body["api_key"] = std::string(key);
  HttpRequest req{join_url(base_url, "/api/v1/ai-configs/brevaro-preset"), kConfigPostTimeoutMs, dump_json(body),
                  unless_2xx};
  auto r = http_call(req);
  if (!r) return std::unexpected(r.error());
  if (is_2xx(r->status)) return {};
  return fail(failure_text("preset 失败", *r));
}

}  // namespace glimmora::backend
