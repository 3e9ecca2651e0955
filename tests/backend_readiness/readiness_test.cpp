// Readiness and AI configuration against real HTTP servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "backend/readiness.hpp"
#include "backend/readiness_commands.hpp"
#include "backend/supervisor.hpp"
#include "core/log.hpp"
#include "loopback_http.hpp"

namespace glimmora::backend {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::HttpExchange;
using testing::LoopbackHttpServer;

// A port on which nothing listens: bound, never listening, kept open.
struct DeadPort {
  // The socket is created in the member initializer, before the constructor body binds it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  DeadPort() {
    // The value-initialized address has port 0, so bind lets the kernel pick a free port on
    // loopback.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname reads back the port the kernel chose. Since listen is never called, connects to
    // it are refused.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // The port stays bound until destruction, so no other socket can take it during the test.
  ~DeadPort() { ::close(fd); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Proxy variables point at a dead port, so a check that reaches the canned server shows the
// request went direct. The supervisor's home path contains a space and must come back unchanged in
// each record.
struct Readiness : ::testing::Test {
  DeadPort proxy;  // where proxy variables point: requests must never go there
  std::shared_ptr<BackendSupervisor> supervisor =
      std::make_shared<BackendSupervisor>("/srv/glimmora home", std::nullopt, SupervisorContents{});

  // Both letter cases are set, and no_proxy is cleared so no variable exempts 127.0.0.1.
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::setenv(v, proxy.base_url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }
  // The variables are cleared so tests run later in the same process do not inherit them.
  void TearDown() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  }

  // The guard returned by lock() is a temporary, so the lock is released at the end of this
  // statement.
  void set_mode(BackendMode m) { (*supervisor->contents.lock())->mode = m; }
};

// ---- check_ready ---------------------------------------------------------------

struct ReadyCase {
  const char* name;
  CannedResponse health;
  CannedResponse list;
  bool backend;
  bool has_configs;
};

TEST_F(Readiness, RecordFromHealthAndListAnswers) {
  // The helper builds one canned answer; delay defaults to none.
  auto json = [](int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    CannedResponse r;
    r.status = status;
    r.body = std::move(body);
    r.delay = delay;
    return r;
  };
  // The Location header points at a path that would 404, so the case only passes if health does
  // not follow redirects.
  CannedResponse redirect = json(302, "");
  redirect.headers.push_back({"Location", "/nowhere"});
  const CannedResponse ok = json(200, R"({"status":"ok"})");
  const CannedResponse one = json(200, R"({"data":[{"id":1}]})");

  // Health counts as up for statuses 200 through 399: 204, 302 and 399 pass, while 404 and 500
  // fail. A 3000 ms delay exceeds the 800 ms limit. The list counts only for a 2xx status whose
  // whole body parses as JSON with a non-empty array, either bare or under "data". For example,
  // "[1] x" fails on its trailing text, and a 500 with a good body fails on status.
  const ReadyCase cases[] = {
      {"healthy with one config", ok, one, true, true},
      {"health redirect is healthy (not followed)", redirect, one, true, true},
      {"health 204", json(204, ""), one, true, true},
      {"health 399", json(399, ""), one, true, true},
      {"health 404", json(404, ""), one, false, false},
      {"health 500", json(500, ""), one, false, false},
      {"health slower than 800 ms", json(200, "", 3000ms), one, false, false},
      {"health 200 with a body that is not JSON", json(200, "<html>"), one, true, true},
      {"list data empty", ok, json(200, R"({"data":[]})"), true, false},
      {"list bare array of one", ok, json(200, R"([{"id":"x"}])"), true, true},
      {"list bare empty array", ok, json(200, "[]"), true, false},
      {"list data is an object", ok, json(200, R"({"data":{}})"), true, false},
      {"list data is null", ok, json(200, R"({"data":null})"), true, false},
      {"list object without data", ok, json(200, R"({"items":[1]})"), true, false},
      {"list not JSON", ok, json(200, "not json"), true, false},
      {"list JSON with trailing junk", ok, json(200, "[1] x"), true, false},
      {"list 500 with a good body", ok, json(500, R"({"data":[1]})"), true, false},
      {"list 302", ok, json(302, R"([1])"), true, false},
      {"list 201 counts", ok, json(201, R"([1])"), true, true},
      {"list slower than 3 s", ok, json(200, R"([1])", 6000ms), true, false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case keeps its request log to this case alone; any other path gets
    // 404.
    LoopbackHttpServer server([&](const HttpExchange& ex) {
      if (ex.path == "/api/v1/health") return c.health;
      if (ex.path == "/api/v1/ai-configs") return c.list;
      return CannedResponse{404, ""};
    });
    // A down backend still yields a record; the Result only fails for the lock (see
    // PoisonedLockFailsAfterTheRequests).
    auto record = check_ready(*supervisor, server.base_url());
    ASSERT_TRUE(record) << record.error().message;

    // OrderedJson keeps insertion order, so comparing the dumped text also checks key order.
    OrderedJson expected = OrderedJson::object();
    expected["backend"] = c.backend;
    expected["has_configs"] = c.has_configs;
    expected["cloud"] = true;
    // target_url is the base URL with a trailing slash appended.
    expected["target_url"] = server.base_url() + "/";
    expected["glimmora_home"] = "/srv/glimmora home";
    // Default SupervisorContents render as NpmSource.
    expected["mode"] = "NpmSource";
    EXPECT_EQ(record->dump(), expected.dump());

    auto reqs = server.requests();
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/v1/health");
    // The list request is made only after a healthy answer, and always second.
    if (c.backend) {
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].method, "GET");
      EXPECT_EQ(reqs[1].path, "/api/v1/ai-configs");
    } else {
      EXPECT_EQ(reqs.size(), 1u) << "no list request once health failed";
    }
  }
}

TEST_F(Readiness, NothingListeningAndModes) {
  DeadPort nothing;
  for (auto [mode, name] : {std::pair{BackendMode::Sidecar, "Sidecar"}, {BackendMode::BundledNode, "BundledNode"},
                            {BackendMode::NpmSource, "NpmSource"}}) {
    set_mode(mode);
    // A refused connection still produces a record with both flags false, and the mode name is
    // reported for each mode.
    auto record = check_ready(*supervisor, nothing.base_url());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->dump(), R"({"backend":false,"has_configs":false,"cloud":true,"target_url":")" +
                                  nothing.base_url() + R"(/","glimmora_home":"/srv/glimmora home","mode":")" + name +
                                  R"("})");
  }
}

TEST_F(Readiness, ModeIsReadAfterTheLockIsReleased) {
  LoopbackHttpServer server([](const HttpExchange&) { return CannedResponse{200, "[1]"}; });
  // The future is declared outside the block because a std::async future waits in its destructor
  // for the task to end. Destroying it while the guard holds the lock would deadlock.
  std::future<Result<OrderedJson>> pending;
  {
    auto guard = supervisor->contents.lock();  // a restart in progress
    // The check runs while the lock is held. Its requests must still complete, shown by
    // has_configs being true, and it must read the mode only after the guard is released.
    pending = std::async(std::launch::async, [&] { return check_ready(*supervisor, server.base_url()); });
    (*guard)->mode = BackendMode::Sidecar;  // what the restart leaves behind
  }
  auto record = pending.get();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["mode"], "Sidecar");
  EXPECT_EQ((*record)["has_configs"], true);
}

// Even with the lock poisoned, the HTTP requests are made first; the lock failure is reported at
// the end.
TEST_F(Readiness, PoisonedLockFailsAfterTheRequests) {
  LoopbackHttpServer server([](const HttpExchange&) { return CannedResponse{200, "[1]"}; });
  supervisor->contents.poison();
  auto record = check_ready(*supervisor, server.base_url());
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message, "poisoned lock: another task failed inside");
}

// ---- the commands, through the dispatcher --------------------------------------

struct Commands : Readiness {
  // The state registry is how the commands, through ctx, find the supervisor that SetUp hands it.
  StateRegistry state;
  TaskPool pool{4};
  ShellContext ctx{state, pool, nullptr};
  // Replies are delivered on the worker that finishes; the test waits for them.
  bridge::Dispatcher dispatcher{pool, [](std::function<void()> f) { f(); }};
  // The server is optional so it can be built in SetUp, after the base fixture has set the proxy
  // variables.
  std::optional<LoopbackHttpServer> server;
  // The handler returns this value for every request; tests reassign it between calls.
  CannedResponse answer{200, "{}"};

  void SetUp() override {
    Readiness::SetUp();
    // The supervisor is handed to the state so the check_ready command reads the same one the
    // fixture mutates.
    state.manage(supervisor);
    server.emplace([this](const HttpExchange&) { return answer; });
    // All readiness commands are aimed at this fixture's server.
    register_readiness_commands_at(dispatcher, ctx, server->base_url());
  }

  // The promise is captured by reference, which is valid because get() waits here until the worker
  // has set it.
  bridge::Reply call(const std::string& name, Json args) {
    std::promise<bridge::Reply> p;
    auto f = p.get_future();
    dispatcher.dispatch(name, std::move(args), [&p](bridge::Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }
};

// Unknown keys such as "ignored" are dropped, and the name is built as provider-service_type. The
// model is wrapped in an array, priority is 80, and keys come out in sorted order. A 201 counts as
// success and the reply is null.
TEST_F(Commands, ProviderConfigIsPostedAsTheConfigurationEntry) {
  Json config = {{"service_type", "text"}, {"provider", "openai"}, {"base_url", "https://api.openai.com/v1"},
                 {"api_key", "sk-test-1"}, {"model", "gpt-4o"},    {"ignored", 1}};
  answer = {201, ""};
  auto r = call("apply_provider_config", {{"config", config}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), "null");
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/v1/ai-configs");
  // Header names are looked up in lower case.
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"api_key":"sk-test-1","base_url":"https://api.openai.com/v1","model":["gpt-4o"],)"
            R"("name":"openai-text","priority":80,"provider":"openai","service_type":"text"})");
}

// HTTP failures read as a prefix, then the status with its reason phrase, then ": " and the body.
// Argument errors use the dispatcher's format and send nothing. A 302 counts as a failure here,
// unlike for health.
TEST_F(Commands, ErrorTexts) {
  const Json good = {{"service_type", "image"}, {"provider", "p"}, {"base_url", "u"}, {"api_key", "k"}, {"model", "m"}};
  // The helpers copy the good config, so every case changes exactly one thing.
  auto without = [&](const char* key) {
    Json c = good;
    c.erase(key);
    return c;
  };
  auto with = [&](const char* key, Json v) {
    Json c = good;
    c[key] = std::move(v);
    return c;
  };
  struct Case {
    const char* name;
    const char* command;
    Json args;
    CannedResponse answer;
    std::string error;  // empty: success
    // Whether the server should have seen exactly one request for the case.
    bool sent;
  };
  const std::string ac = "invalid args `config` for command `apply_provider_config`: ";
  // For invalid UTF-8 in a body, each bad byte, and the truncated sequence at the end, becomes one
  // U+FFFD. So "a\xff\xfe" "b\xe4\xb8" turns into a, two replacements, b, one replacement. When
  // several fields are missing, the first in the struct's field order is named, not the first
  // alphabetically. A preset key that is blank after trimming is refused before any request.
  const Case cases[] = {
      {"422 with a JSON body", "apply_provider_config", {{"config", good}},
       {422, R"({"error":"model missing"})"}, R"(配置失败 422 Unprocessable Entity: {"error":"model missing"})", true},
      {"400 empty body", "apply_provider_config", {{"config", good}}, {400, ""}, "配置失败 400 Bad Request: ", true},
      {"redirect is a failure", "apply_provider_config", {{"config", good}}, {302, "moved"}, "配置失败 302 Found: moved",
       true},
      {"status without a phrase", "apply_provider_config", {{"config", good}}, {599, "odd"},
       "配置失败 599 <unknown status code>: odd", true},
      {"body not UTF-8", "apply_provider_config", {{"config", good}}, {500, "a\xff\xfe" "b\xe4\xb8"},
       "配置失败 500 Internal Server Error: a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD", true},
      {"200 succeeds", "apply_provider_config", {{"config", good}}, {200, "ignored"}, "", true},
      {"no config", "apply_provider_config", Json::object(), {},
       ac + "command apply_provider_config missing required key config", false},
      {"config null", "apply_provider_config", {{"config", nullptr}}, {}, ac + "invalid type: null, expected struct ProviderConfig",
       false},
      {"config a string", "apply_provider_config", {{"config", "x"}}, {},
       ac + "invalid type: string \"x\", expected struct ProviderConfig", false},
      {"missing model", "apply_provider_config", {{"config", without("model")}}, {}, ac + "missing field `model`",
       false},
      {"missing two: first in field order", "apply_provider_config",
       {{"config", Json{{"api_key", "k"}, {"model", "m"}, {"base_url", "u"}}}}, {}, ac + "missing field `service_type`",
       false},
      {"provider not a string", "apply_provider_config", {{"config", with("provider", 5)}}, {},
       ac + "invalid type: integer `5`, expected a string", false},
      {"api_key null", "apply_provider_config", {{"config", with("api_key", nullptr)}}, {},
       ac + "invalid type: null, expected a string", false},
      {"preset 422", "apply_brevaro_preset", {{"apiKey", "k"}}, {422, "bad key"},
       "preset 失败 422 Unprocessable Entity: bad key", true},
      {"preset 503", "apply_brevaro_preset", {{"apiKey", "k"}}, {503, ""}, "preset 失败 503 Service Unavailable: ", true},
      {"preset spaces only", "apply_brevaro_preset", {{"apiKey", " \t\n\u3000\u00a0"}}, {}, "API Key 不能为空", false},
      {"preset empty", "apply_brevaro_preset", {{"apiKey", ""}}, {}, "API Key 不能为空", false},
      {"preset no key", "apply_brevaro_preset", Json::object(), {},
       "invalid args `apiKey` for command `apply_brevaro_preset`: command apply_brevaro_preset missing required key "
       "apiKey",
       false},
      {"preset key a number", "apply_brevaro_preset", {{"apiKey", 7}}, {},
       "invalid args `apiKey` for command `apply_brevaro_preset`: invalid type: integer `7`, expected a string", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request log is cleared so the count checked below covers this case alone.
    server->clear_requests();
    answer = c.answer;
    auto r = call(c.command, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), "null");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(server->requests().size(), c.sent ? 1u : 0u);
  }
}

// Leading and trailing Unicode white space, such as the ideographic space, no-break space, line
// separator and NEL, is trimmed. A zero-width space is not white space and is kept, and so is
// inner space. A 200000-character key is sent whole.
TEST_F(Commands, PresetKeyIsSentTrimmedAndNeverLogged) {
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  // The sink is added before any call, so every message logged during the test, failures included,
  // is captured.
  log::add_sink(sink);
  const std::string big(200000, 'k');
  struct Case {
    std::string key;
    std::string sent;
  };
  const Case cases[] = {
      {"  sk-preset-42 \t", "sk-preset-42"},
      {"\u3000\u2028sk-wide\u00a0\u0085", "sk-wide"},
      {"inner space kept", "inner space kept"},
      {"\u200bzero-width is not white space", "\u200bzero-width is not white space"},
      {" " + big + "\n", big},
  };
  for (const auto& c : cases) {
    server->clear_requests();
    answer = {200, ""};
    auto r = call("apply_brevaro_preset", {{"apiKey", c.key}});
    ASSERT_TRUE(r) << r.error();
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/v1/ai-configs/brevaro-preset");
    EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
    // The expected body is a one-key object holding the trimmed key.
    EXPECT_EQ(reqs[0].body, (OrderedJson{{"api_key", c.sent}}.dump()));
  }
  // Failing calls are included too, since an error path could log the key it was sending.
  answer = {401, "no"};
  ASSERT_FALSE(call("apply_brevaro_preset", {{"apiKey", "sk-secret-in-failure"}}));
  ASSERT_FALSE(call("apply_provider_config",
                    {{"config", {{"service_type", "t"}, {"provider", "p"}, {"base_url", "u"}, {"api_key", "sk-secret-2"},
                                 {"model", "m"}}}}));
  // The sink is removed before reading the stream, so nothing writes to it while it is being
  // checked.
  log::remove_sink(sink);
  EXPECT_EQ(logged.str().find("sk-"), std::string::npos) << logged.str();
}

TEST_F(Commands, TransportFailuresUseTheClientsDescription) {
  DeadPort nothing;
  // A second dispatcher aimed at the dead port leaves the fixture's registrations on the live
  // server untouched.
  bridge::Dispatcher other{pool, [](std::function<void()> f) { f(); }};
  register_readiness_commands_at(other, ctx, nothing.base_url());
  for (const auto& [name, args] : {std::pair<std::string, Json>{"apply_brevaro_preset", {{"apiKey", "k"}}},
                                   {"apply_provider_config",
                                    {{"config", {{"service_type", "t"}, {"provider", "p"}, {"base_url", "u"},
                                                 {"api_key", "k"}, {"model", "m"}}}}}}) {
    std::promise<bridge::Reply> p;
    other.dispatch(name, args, [&p](bridge::Reply r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    ASSERT_FALSE(r);
    // The error is the transport client's own text, naming host and port, passed through unchanged
    // for both commands.
    EXPECT_TRUE(r.error().starts_with("Couldn't connect to server")) << r.error();
    EXPECT_NE(r.error().find("127.0.0.1 port " + std::to_string(nothing.port)), std::string::npos) << r.error();
  }
}

TEST_F(Commands, CheckReadyCommandAndConcurrentCalls) {
  answer = {200, R"({"data":[{"id":1}]})"};
  set_mode(BackendMode::BundledNode);
  std::vector<std::future<bridge::Reply>> replies;
  // The vector is sized up front, so the promises never move while the callbacks hold references
  // to them.
  std::vector<std::promise<bridge::Reply>> promises(4);
  for (auto& p : promises) {
    replies.push_back(p.get_future());
    // All four checks run at once on the four workers; each must produce the full, identical
    // record.
    dispatcher.dispatch("check_ready", Json::object(), [&p](bridge::Reply r) { p.set_value(std::move(r)); });
  }
  for (auto& f : replies) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"backend":true,"has_configs":true,"cloud":true,"target_url":")" + server->base_url() +
                             R"(/","glimmora_home":"/srv/glimmora home","mode":"BundledNode"})");
  }
  // Once the lock is poisoned, the command fails with the lock's message rather than a record.
  supervisor->contents.poison();
  auto r = call("check_ready", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}

// status_text gives the code followed by its registered reason phrase; 299, 306, 599 and 999 have
// none and get the unknown marker.
TEST(ReasonPhrases, StatusTexts) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {302, "302 Found"},
      {400, "400 Bad Request"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (auto [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace glimmora::backend
