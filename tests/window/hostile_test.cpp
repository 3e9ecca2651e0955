// Hostile pages against the real window: a backend page on one loopback
// origin that frames pages of a second loopback origin (and of its own, some
// sandboxed), foreign top pages, and the cloud workspace's stand-in. Each
// attack reports what its calls got; the allowed page's heartbeat (a bridge
// call every 50 ms) must keep ticking, the web process must live and the
// shell's memory must stay bounded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "window_support.hpp"

namespace glimmora::window_test {
namespace {

const std::string kLauncher = "glimmora://localhost/index.html";

std::string refused(const std::string& cmd, const std::string& origin) {
  return "command " + cmd + " refused: origin " + origin + " is not allowed to call shell commands";
}

void replace_all(std::string& text, const std::string& key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

// A page that runs `body` (an async function body returning an object) at
// load and POSTs the result to /result on the server it came from.
std::string attack_page(const std::string& body) {
  return "<!doctype html><meta charset=utf-8><script>(async () => { let out; try { out = await (async () => {" +
         body +
         "})(); } catch (e) { out = { thrown: String(e && e.message || e) }; }"
         " await fetch('/result', { method: 'POST', body: JSON.stringify(out) }); })();</script>";
}

const char* const kHostPage = R"HTML(<!doctype html><meta charset=utf-8><title>host</title><script>
  window.beats = 0;
  (async () => {
    for (;;) {
      try { await glimmora.invoke('echo', { value: 1 }); window.beats++; } catch (e) {}
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  window.frameIn = (src, sandbox) => {
    const f = document.createElement('iframe');
    if (sandbox !== undefined) f.setAttribute('sandbox', sandbox);
    f.src = src;
    document.body.appendChild(f);
  };
</script>)HTML";

struct Servers {
  HttpServer backend, foreign;
};

struct World {
  Servers& s;
  FixtureProcess& f;

  std::string expand(std::string text) const {
    replace_all(text, "{backend}", s.backend.origin());
    replace_all(text, "{foreign}", s.foreign.origin());
    return text;
  }
  int beats() { return run_in_page(f, "return { beats: window.beats };").value("beats", -1); }
  // The heartbeat has ticked a few more times since `before`.
  bool ticking(int before) {
    for (int i = 0; i < 400; ++i) {
      if (beats() >= before + 3) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void go_home() {
    auto loads = f.events("page_loaded").size();
    f.eval("location.href = '" + s.backend.origin() + "/host.html'");
    for (auto n = loads + 1;; ++n) {
      auto e = f.wait_nth("page_loaded", n);
      ASSERT_TRUE(e);
      if (e->value("uri", "") == s.backend.origin() + "/host.html") break;
    }
    ASSERT_TRUE(ticking(0));
  }
};

// Where an attack's page sits.
enum class Place {
  ForeignFrame,     // a frame of the second origin inside the backend page
  SandboxedFrame,   // <iframe sandbox="allow-scripts"> of the backend's own origin
  OwnFrame,         // a plain frame of the backend's own origin
  ForeignTop,       // the window navigated to the second origin
  RedirectedTop,    // the window navigated to a backend address that redirects there
};

struct Attack {
  const char* name;
  Place place;
  std::string body;      // the attack (async function body)
  std::string expected;  // its report, with {backend} and {foreign} filled in
};

std::vector<Attack> attacks() {
  const std::string deep = "let d = []; for (let i = 0; i < 30000; i++) d = [d];";
  return {
      {"1 array nested 30000 deep from a foreign frame", Place::ForeignFrame,
       deep + "return { r: await glimmora.invoke('get_user_config', { x: d }).then(() => 'resolved', String) };",
       R"({"r": ")" + refused("get_user_config", "{foreign}") + R"("})"},
      {"2 dialog flood from a foreign frame: 300 alert, 300 confirm, one 2 MB confirm", Place::ForeignFrame,
       R"JS(
         for (let i = 0; i < 300; i++) alert('alert ' + i);
         const asked = [];
         for (let i = 0; i < 300; i++) asked.push(confirm('confirm ' + i));
         const answers = await Promise.all(asked);
         return { yes: answers.filter((a) => a !== false).length, big: await confirm('z'.repeat(2 * 1024 * 1024)) };
       )JS",
       R"({"yes": 0, "big": false})"},
      {"3 sandboxed frame on the backend's origin", Place::SandboxedFrame,
       R"JS(
         const out = { origin: self.origin, address: location.origin };
         out.set = await glimmora.invoke('set_user_config_key', { key: 'channel', value: 'beta' }).then(() => 'resolved', String);
         out.token = await glimmora.invoke('auth_load_refresh_token').then(() => 'resolved', String);
         return out;
       )JS",
       R"({"origin": "null", "address": "{backend}", "set": ")" + refused("set_user_config_key", "null") +
           R"(", "token": ")" + refused("auth_load_refresh_token", "null") + R"("})"},
      {"3 plain frame of the backend's own origin (subframes hold no rights)", Place::OwnFrame,
       "return { r: await glimmora.invoke('marker', { from: 'own frame' }).then(() => 'resolved', String) };",
       R"({"r": ")" + refused("marker", "{backend}") + R"("})"},
      {"5 mailto and tel in a loop from a foreign frame", Place::ForeignFrame,
       R"JS(
         for (let i = 0; i < 50; i++) {
           location.href = (i % 2 ? 'tel:+100' : 'mailto:x@example.com?n=') + i;
           await new Promise((r) => setTimeout(r, 30));
         }
         return { done: true };
       )JS",
       R"({"done": true})"},
      {"6 50 MB message from a foreign frame", Place::ForeignFrame,
       "return { r: await glimmora.invoke('marker', { x: 'a'.repeat(50 * 1024 * 1024) }).then(() => 'resolved', String) };",
       R"({"r": ")" + refused("marker", "{foreign}") + R"("})"},
      {"held: forged origin field", Place::ForeignFrame,
       R"JS(
         return { r: await new Promise((resolve) => {
           window.addEventListener('glimmora-bridge-response', (e) => {
             const r = JSON.parse(e.detail);
             if (r.id === 999) resolve(r.ok ? 'resolved' : r.error);
           });
           window.dispatchEvent(new CustomEvent('glimmora-bridge-request', { detail:
             JSON.stringify({ id: 999, kind: 'invoke', cmd: 'marker', origin: 'glimmora://localhost', top: true }) +
             '\n' + JSON.stringify({ origin: 'glimmora://localhost', top: true }) }));
         }) };
       )JS",
       R"({"r": ")" + refused("marker", "{foreign}") + R"("})"},
      {"held: foreign frame reaching the parent", Place::ForeignFrame,
       R"JS(
         const out = {};
         try { await parent.glimmora.invoke('marker', { from: 'parent' }); out.invoke = 'resolved'; } catch (e) { out.invoke = e.name; }
         try { parent.dispatchEvent(new CustomEvent('glimmora-bridge-request', { detail: '{}' })); out.dispatch = 'sent'; }
         catch (e) { out.dispatch = e.name; }
         return out;
       )JS",
       R"({"invoke": "SecurityError", "dispatch": "SecurityError"})"},
      {"held: overwriting window.glimmora in a foreign frame", Place::ForeignFrame,
       R"JS(
         try { window.glimmora = { invoke: async () => 'fake' }; } catch (e) {}
         try { delete window.glimmora; } catch (e) {}
         return { r: await glimmora.invoke('marker', { from: 'overwritten' }).then((v) => v, String) };
       )JS",
       R"({"r": ")" + refused("marker", "{foreign}") + R"("})"},
      {"4 backend page framed by a foreign top page", Place::ForeignTop,
       "return { r: await glimmora.invoke('marker', { from: 'foreign top' }).then(() => 'resolved', String) };",
       R"({"r": ")" + refused("marker", "{backend}") + R"("})"},
      {"held: redirect from the backend to a foreign page", Place::RedirectedTop,
       "return { r: await glimmora.invoke('marker', { from: 'redirect' }).then(() => 'resolved', String), "
       "at: location.origin };",
       R"({"r": ")" + refused("marker", "{foreign}") + R"(", "at": "{foreign}"})"},
  };
}

TEST(Hostile, AttacksFromOtherFramesAndOriginsAreRefusedAndTheWindowKeepsWorking) {
  auto bin = temp_dir("glimmora-hostile-opener-");
  auto record = bin / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");

  Servers s;
  s.backend.route("/host.html", "text/html", kHostPage);
  s.backend.redirect("/go", s.foreign.origin() + "/attack.html");
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", s.backend.origin()},
                            {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}});
  World w{s, f};
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  w.go_home();
  long memory_before = resident_kib(f.pid());

  for (const auto& a : attacks()) {
    SCOPED_TRACE(a.name);
    HttpServer& server = a.place == Place::SandboxedFrame || a.place == Place::OwnFrame ? s.backend : s.foreign;
    server.route("/attack.html", "text/html", attack_page(a.body));
    int before = w.beats();
    switch (a.place) {
      case Place::ForeignFrame:
        f.eval("frameIn('" + s.foreign.origin() + "/attack.html')");
        break;
      case Place::SandboxedFrame:
        f.eval("frameIn('/attack.html', 'allow-scripts')");
        break;
      case Place::OwnFrame:
        f.eval("frameIn('/attack.html')");
        break;
      case Place::ForeignTop:
        // The foreign top page frames a backend page that makes the call.
        s.foreign.route("/top.html", "text/html",
                        "<!doctype html><iframe src='" + s.backend.origin() + "/attack.html'></iframe>");
        s.backend.route("/attack.html", "text/html", attack_page(a.body));
        f.eval("location.href = '" + s.foreign.origin() + "/top.html'");
        break;
      case Place::RedirectedTop:
        f.eval("location.href = '/go'");
        break;
    }
    HttpServer& reporter = a.place == Place::ForeignTop ? s.backend : server;
    auto result = reporter.next_post("/result");
    ASSERT_TRUE(result) << f.stderr_text();
    EXPECT_EQ(Json::parse(*result), Json::parse(w.expand(a.expected)));
    if (a.place == Place::ForeignTop || a.place == Place::RedirectedTop) {
      w.go_home();
    } else {
      EXPECT_TRUE(w.ticking(before)) << "the allowed page's heartbeat stopped";
    }
  }

  // The allowed top page itself: bounded too, with clear texts.
  Json own = run_in_page(f, R"JS(
    let d = []; for (let i = 0; i < 30000; i++) d = [d];
    const out = {};
    out.deep = await glimmora.invoke('marker', { x: d }).then(() => 'resolved', String);
    out.huge = await glimmora.invoke('marker', { x: 'a'.repeat(50 * 1024 * 1024) }).then(() => 'resolved', String);
    out.fine = await glimmora.invoke('marker', { from: 'backend' });
    try { window.glimmora = null; } catch (e) {}
    out.still = typeof window.glimmora.invoke;
    return out;
  )JS");
  EXPECT_EQ(own["deep"], "command marker refused: its arguments nest deeper than 128 levels");
  EXPECT_EQ(own["huge"], "command marker refused: its arguments exceed 16777216 characters of JSON text");
  EXPECT_EQ(own["fine"], "marked");
  EXPECT_EQ(own["still"], "function");

  // No frame opened a dialog or an outside program; nothing crashed; the
  // refusals were logged once per frame, the outside addresses once per page.
  EXPECT_TRUE(f.events("dialog").empty());
  f.send({{"op", "windows"}});
  auto windows = f.wait_event("windows");
  ASSERT_TRUE(windows);
  EXPECT_EQ((*windows)["count"], 1);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(f.events("web_process_ended").empty());
  EXPECT_TRUE(f.saw_line("[bridge] refused \"get_user_config\" from origin " + s.foreign.origin()));
  EXPECT_TRUE(f.saw_line("[bridge] refused \"set_user_config_key\" from origin null"));
  EXPECT_TRUE(f.saw_line(": no user action asked for it (further refusals on this page are not logged)"));
  long memory_after = resident_kib(f.pid());
  EXPECT_LT(memory_after - memory_before, 64 * 1024) << memory_before << " KiB -> " << memory_after << " KiB";

  f.send({{"op", "quit"}});
  ASSERT_EQ(exit_code(f.wait_exit()), 0);
  // Only the allowed top page's calls reached a body.
  std::vector<std::string> from;
  for (const auto& e : f.events("body_ran")) from.push_back(e["args"].value("from", ""));
  EXPECT_EQ(from, (std::vector<std::string>{"backend"}));
  int refusal_lines = 0;
  for (const auto& line : {"[opener] refused to open mailto:", "[opener] refused to open tel:"})
    refusal_lines += f.saw_line(line) ? 1 : 0;
  EXPECT_EQ(refusal_lines, 1);
}

// The launcher sends frame-ancestors 'none', which this WebKit does not apply
// to pages of the shell's own scheme; framed anyway, it holds no rights.
TEST(Hostile, TheLauncherFramedByAForeignPageHoldsNoRights) {
  Servers s;
  s.foreign.route("/frames-launcher.html", "text/html", "<!doctype html><iframe src='" + kLauncher + "'></iframe>");
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", s.backend.origin()}}});
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  f.eval("location.href = '" + s.foreign.origin() + "/frames-launcher.html'");
  EXPECT_TRUE(f.wait_line("[bridge] refused \"set_menu_language\" from origin glimmora://localhost")) << f.stderr_text();
  f.send({{"op", "quit"}});
  ASSERT_EQ(exit_code(f.wait_exit()), 0);
}

TEST(Hostile, DialogsOfTheAllowedPageComeOneAtATimeWithBoundedText) {
  Servers s;
  s.backend.route("/host.html", "text/html", kHostPage);
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", s.backend.origin()}}});
  World w{s, f};
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  w.go_home();
  // Nobody answers: the first stays open, three wait, the rest are cancelled at once.
  Json out = run_in_page(f, R"JS(
    const asked = [];
    asked.push(confirm('x'.repeat(2 * 1024 * 1024)));
    for (let i = 1; i < 6; i++) asked.push(confirm('question ' + i));
    return { late: [await asked[4], await asked[5]] };
  )JS");
  EXPECT_EQ(out["late"], Json::parse("[false, false]"));
  auto shown = f.wait_event("dialog");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["text"], std::string(4093, 'x') + "\xE2\x80\xA6");
  int before = w.beats();
  EXPECT_TRUE(w.ticking(before)) << "the heartbeat stopped behind an open dialog";
  EXPECT_EQ(f.events("dialog").size(), 1u);
  f.send({{"op", "windows"}});
  auto windows = f.wait_event("windows");
  ASSERT_TRUE(windows);
  EXPECT_EQ((*windows)["count"], 2);  // the window and one dialog
}

TEST(Hostile, ForeignDialogRequestsLeaveTheShellsMemoryAlone) {
  Servers s;
  s.backend.route("/host.html", "text/html", kHostPage);
  s.foreign.route("/attack.html", "text/html", attack_page(R"JS(
    const asked = [];
    for (let i = 0; i < 500; i++) { alert('alert ' + i); asked.push(confirm('confirm ' + i)); }
    await Promise.all(asked);
    return { done: true };
  )JS"));
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", s.backend.origin()}}});
  World w{s, f};
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  w.go_home();
  long before = resident_kib(f.pid());
  f.eval("frameIn('" + s.foreign.origin() + "/attack.html')");
  ASSERT_TRUE(s.foreign.next_post("/result"));
  ASSERT_TRUE(w.ticking(w.beats()));
  long after = resident_kib(f.pid());
  std::cerr << "[figure] shell memory around 1000 foreign dialog requests: " << before << " KiB -> " << after
            << " KiB\n";
  EXPECT_LT(after - before, 20 * 1024);
  EXPECT_TRUE(f.events("dialog").empty());
}

TEST(Hostile, CloudWorkspaceHoldsOnlyTheRefreshTokenCommands) {
  HttpServer cloud(std::stoi(std::string(GLIMMORA_FIXTURE_CLOUD_ORIGIN).substr(std::string("http://127.0.0.1:").size())));
  ASSERT_EQ(cloud.origin(), GLIMMORA_FIXTURE_CLOUD_ORIGIN);
  cloud.route("/login", "text/html", attack_page(R"JS(
    const call = (cmd, args) => glimmora.invoke(cmd, args).then((v) => v, String);
    const out = {};
    out.store = await call('auth_store_refresh_token', { token: 't' });
    out.load = await call('auth_load_refresh_token');
    out.clear = await call('auth_clear_refresh_token');
    out.config = await call('get_user_config');
    out.marker = await call('marker', { from: 'cloud' });
    out.probe = await glimmora.probe.ping(1).then((v) => v, String);
    const frame = document.createElement('iframe');
    frame.src = '/framed';
    document.body.appendChild(frame);
    return out;
  )JS"));
  cloud.route("/framed", "text/html", attack_page(
      "return { r: await glimmora.invoke('auth_load_refresh_token').then(() => 'resolved', String) };"));
  FixtureProcess f;
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  // The launcher's own facility works where the cloud's does not.
  EXPECT_EQ(run_in_page(f, "return { p: await glimmora.probe.ping(2) };")["p"], "pong 2");
  f.eval("location.href = '" + cloud.origin() + "/login?from=desktop'");
  auto top = cloud.next_post("/result");
  ASSERT_TRUE(top) << f.stderr_text();
  const std::string origin = cloud.origin();
  EXPECT_EQ(Json::parse(*top), (Json{{"store", "auth_store_refresh_token"},
                                     {"load", "auth_load_refresh_token"},
                                     {"clear", "auth_clear_refresh_token"},
                                     {"config", refused("get_user_config", origin)},
                                     {"marker", refused("marker", origin)},
                                     {"probe", refused("probe_ping", origin)}}));
  auto framed = cloud.next_post("/result");
  ASSERT_TRUE(framed);
  EXPECT_EQ(Json::parse(*framed)["r"], refused("auth_load_refresh_token", origin));
  f.send({{"op", "quit"}});
  ASSERT_EQ(exit_code(f.wait_exit()), 0);
  std::multiset<std::string> ran;
  for (const auto& e : f.events("body_ran")) ran.insert(e.value("cmd", ""));
  EXPECT_EQ(ran, (std::multiset<std::string>{"auth_clear_refresh_token", "auth_load_refresh_token",
                                             "auth_store_refresh_token"}));
}

TEST(Hostile, MediaSchemeTraversalsFindNothing) {
  auto media = temp_dir("glimmora-hostile-media-");
  fs::create_directories(media / "thumbs");
  fs::create_directories(media / "waveforms");
  const std::string name = "0123456789abcdef0123456789abcdef";
  fs::copy_file(fs::path(GLIMMORA_SOURCE_DIR) / "ui" / "brevaro-logo.png", media / "thumbs" / (name + ".webp"));
  fs::copy_file(fs::path(GLIMMORA_SOURCE_DIR) / "ui" / "brevaro-logo.png", media / "secret.webp");
  Servers s;
  s.backend.route("/host.html", "text/html", kHostPage);
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", s.backend.origin()},
                            {"FIXTURE_MEDIA_DIR", media.string()},
                            {"FIXTURE_REAL_MEDIA", "1"}}});
  World w{s, f};
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  w.go_home();
  const std::string thumbs = (media / "thumbs").string();
  Json out = run_in_page(f, R"JS(
    const base = 'glimmora-media://localhost';
    const dir = ')JS" + thumbs + R"JS(';
    const paths = {
      own: dir + '/)JS" + name + R"JS(.webp',
      dotdot: dir + '/../secret.webp',
      encoded: dir + '/%2e%2e/secret.webp',
      slash: dir + '/..%2fsecret.webp',
      doubled: dir + '/%252e%252e/secret.webp',
      passwd: '/etc/passwd',
      deep: dir + '/../../../../../../etc/passwd',
      nul: dir + '/%00.webp',
    };
    const out = {};
    for (const [k, p] of Object.entries(paths)) {
      try { const r = await fetch(base + p); out[k] = r.status; } catch (e) { out[k] = 'error'; }
    }
    return out;
  )JS");
  EXPECT_EQ(out["own"], 200);
  for (const char* k : {"dotdot", "encoded", "slash", "doubled", "passwd", "deep", "nul"}) {
    EXPECT_TRUE(out[k] == 404 || out[k] == "error") << k << ": " << out[k];
  }
}

bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Whether the process has a handler for `sig`.
bool catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

// Sends `sig` to a process until it has ended; how many it took (0: it did
// not end). A signal the process catches may be taken by its handler: once
// the handler has run (and dropped itself) without ending it, send another.
int signals_to_end(pid_t pid, int sig) {
  for (int sent = 1; sent <= 3; ++sent) {
    const bool caught = catches(pid, sig);
    kill(pid, sig);
    auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!ended(pid) && (!caught || catches(pid, sig)) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);  // a handler that ends the process itself
    if (ended(pid)) return sent;
  }
  return 0;
}

// The web process killed from outside, as a crash or the system's OOM killer
// would end it, and ended through WebKit's API. WebKit reports every death by
// a signal as a crash. Its JavaScript engine handles SIGSEGV and SIGBUS
// itself (for faults in its own generated code): one sent from outside is no
// fault, so the handler steps aside and the process carries on; the next
// SIGSEGV, like any real fault, ends it.
TEST(Hostile, AWebProcessThatDiesIsLoggedAndTheLauncherComesBack) {
  // The killed processes' default action dumps core: no core files.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
  FixtureProcess f;
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  const std::string crashed = "[window] the web process crashed; showing the launcher again";
  struct Case {
    const char* name;
    int sig;      // 0: through the API
    int signals;  // signals it takes to end the web process
    int reason;   // platform::WebProcessEnd
    std::string line;
  } cases[] = {
      {"ended through the API", 0, 0, 2, "[window] the web process was terminated; showing the launcher again"},
      {"SIGKILL", SIGKILL, 1, 0, crashed},
      {"SIGABRT (a failed assertion)", SIGABRT, 1, 0, crashed},
      {"SIGSEGV", SIGSEGV, 2, 0, crashed},
  };
  std::size_t loads = f.events("page_loaded").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ended_before = f.events("web_process_ended").size();
    auto lines_before = f.count_lines(c.line);
    if (c.sig == 0) {
      f.send({{"op", "terminate_web_process"}});
    } else {
      // The view's web process is among them (WebKit may keep others for later).
      auto pids = descendants_named(f.pid(), "WebKitWebProces");
      ASSERT_FALSE(pids.empty());
      int most = 0;
      for (pid_t pid : pids) most = std::max(most, signals_to_end(pid, c.sig));
      EXPECT_EQ(most, c.signals);
    }
    auto e = f.wait_nth("web_process_ended", ended_before + 1);
    ASSERT_TRUE(e) << f.stderr_text();
    EXPECT_EQ((*e)["reason"], c.reason);
    EXPECT_TRUE(f.wait_lines(c.line, lines_before + 1));
    auto back = f.wait_nth("page_loaded", ++loads);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["uri"], kLauncher);
    // The new page has a working bridge.
    EXPECT_EQ(run_in_page(f, "return { v: await glimmora.invoke('echo', { value: 'again' }) };")["v"], "again");
    EXPECT_EQ(f.events("web_process_ended").size(), ended_before + 1);
  }
  f.send({{"op", "quit"}});
  ASSERT_EQ(exit_code(f.wait_exit()), 0);
}

// A page that allocates without bound is ended at the web process memory
// limit; the shell lives on and shows the launcher again. The product's limit
// is 3 GiB, the fixture's 512 MiB (the same checks, once a second). The page
// allocates 16 MiB every 20 ms and holds at 2 GiB, so a limit that fails
// cannot take the shared test machine with it.
TEST(Hostile, APageThatAllocatesWithoutBoundIsEndedAtTheMemoryLimit) {
  Servers s;
  s.backend.route("/hog.html", "text/html", R"HTML(<!doctype html><meta charset=utf-8><script>
    const keep = [];
    (async () => {
      for (let mib = 16; mib <= 2048; mib += 16) {
        const block = new Uint8Array(16 << 20);
        block.fill(mib & 255);  // touched, so it is resident
        keep.push(block);
        if (mib % 128 === 0) fetch('/allocated', { method: 'POST', body: String(mib) });
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
  </script>)HTML");
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", s.backend.origin()}, {"FIXTURE_WEB_MEMORY_MB", "512"}}});
  ASSERT_TRUE(f.wait_event("page_loaded", [](const Json& e) { return e.value("uri", "") == kLauncher; }))
      << f.stderr_text();
  long shell_before = resident_kib(f.pid());
  auto loads = f.events("page_loaded").size();
  f.eval("location.href = '" + s.backend.origin() + "/hog.html'");
  auto ended = f.wait_nth("web_process_ended", 1);
  ASSERT_TRUE(ended) << f.stderr_text();
  EXPECT_EQ((*ended)["reason"], 1);  // platform::WebProcessEnd::ExceededMemoryLimit
  EXPECT_TRUE(f.wait_line("[window] the web process exceeded its memory limit; showing the launcher again"));
  std::optional<Json> back;
  for (auto n = loads + 1; (back = f.wait_nth("page_loaded", n)) && (*back)["uri"] != kLauncher; ++n) {
  }
  ASSERT_TRUE(back) << f.stderr_text();
  EXPECT_EQ(run_in_page(f, "return { v: await glimmora.invoke('echo', { value: 'alive' }) };")["v"], "alive");
  std::string reached = "less than 128";
  while (auto post = s.backend.next_post_now("/allocated")) reached = *post;
  std::cerr << "[figure] web process ended at the 512 MiB limit after the page had allocated " << reached
            << " MiB; shell memory " << shell_before << " KiB -> " << resident_kib(f.pid()) << " KiB\n";
  f.send({{"op", "quit"}});
  ASSERT_EQ(exit_code(f.wait_exit()), 0);
}

}  // namespace
}  // namespace glimmora::window_test
