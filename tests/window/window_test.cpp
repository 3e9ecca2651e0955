// The real window under Xvfb: the fixture program runs the Linux host with a
// few test commands, and these tests drive it through scripts in its pages.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "assets/assets.hpp"
#include "window_support.hpp"

namespace glimmora::window_test {
namespace {

// Drives the real host window end to end: each test starts a FixtureProcess, waits for its
// launcher page to load, then steers it with JSON commands (eval, click, size, menu, activate,
// close, quit) and with scripts run in the page through run_in_page, checking the JSON events and
// log lines the process prints. HttpServer instances stand in for backends, a development server
// and foreign origins, and bodies POSTed to them carry results back from pages that may not call
// the shell. Environment variables in FixtureOptions switch fixture behaviours such as the backend
// origin, media root, dialog answers and a failing setup. Counting events before a command and
// then calling wait_nth keeps each test reading the answer to its own request, not an earlier one.
const std::string kLauncher = "glimmora://localhost/index.html";

// An event without a "uri" key falls back to "" and so never matches.
bool is_launcher(const Json& e) { return e.value("uri", "") == kLauncher; }

TEST(Window, LauncherLoadsAndAnswersCommandsThroughTheBridge) {
  FixtureProcess f;
  // The child's stderr is attached to the failure message, since a window that never loads usually
  // explains itself there.
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();
  // wait_event searches from the first line, so a "setup" event printed before the page loaded
  // still counts.
  ASSERT_TRUE(f.wait_event("setup"));

  // Each case catches its own rejection, so one failing call cannot hide the results of the later
  // ones.
  Json out = run_in_page(f, R"JS(
    const out = {};
    try { out.nope = await glimmora.invoke('nope'); } catch (e) { out.nope = e; out.nopeType = typeof e; }
    out.echo = await glimmora.invoke('echo', { value: { a: [1, 'x', null], b: 'δ' } });
    try { await glimmora.invoke('fail', { text: 'bad thing' }); } catch (e) { out.fail = e; }
    try { await glimmora.invoke('echo'); } catch (e) { out.missing = e; }
    out.origin = location.origin;
    out.secure = isSecureContext;
    out.i18n = typeof window.LauncherI18n;
    out.flow = typeof window.LauncherFlow;
    out.title = document.title;
    out.charset = document.characterSet;
    out.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimmora);
    return out;
  )JS");
  // An unknown command rejects with a plain string, not an Error object, which the next check
  // confirms through typeof.
  EXPECT_EQ(out["nope"], "Command nope not found");
  EXPECT_EQ(out["nopeType"], "string");
  EXPECT_EQ(out["echo"], Json::parse(R"({"a":[1,"x",null],"b":"δ"})"));
  EXPECT_EQ(out["fail"], "bad thing");
  // Calling a command without its required argument rejects with this exact message naming both
  // the key and the command.
  EXPECT_EQ(out["missing"], "invalid args `value` for command `echo`: command echo missing required key value");
  EXPECT_EQ(out["origin"], "glimmora://localhost");
  EXPECT_EQ(out["secure"], true);
  EXPECT_EQ(out["i18n"], "object");
  EXPECT_EQ(out["flow"], "object");
  EXPECT_EQ(out["title"], "Glimmora");
  EXPECT_EQ(out["charset"], "UTF-8");
  EXPECT_EQ(out["handler"], "undefined");  // the page cannot reach the native handler
}


// The script waits for the first violation event before returning, so the directive and policy
// read below come from the blocked inline script.
TEST(Window, LauncherPolicyRefusesInlineScriptsAndAllowsInlineStyles) {
  FixtureProcess f;
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();
  Json out = run_in_page(f, R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e));
    window.__inlineRan = false;
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    const styled = document.createElement('div');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.appendChild(styled);
    let evalResult;
    try { evalResult = eval('1 + 1'); } catch (e) { evalResult = e.name; }
    while (violations.length === 0) await new Promise((r) => setTimeout(r, 20));
    return {
      inlineRan: window.__inlineRan,
      color: getComputedStyle(styled).color,
      eval: evalResult,
      directive: violations[0].effectiveDirective,
      policy: violations[0].originalPolicy,
    };
  )JS");
  EXPECT_EQ(out["inlineRan"], false);
  EXPECT_EQ(out["color"], "rgb(1, 2, 3)");
  // eval is refused, so the catch records the thrown error's name.
  EXPECT_EQ(out["eval"], "EvalError");
  EXPECT_EQ(out["directive"], "script-src-elem");
  // The expected policy is computed from the embedded asset table, so a change to the assets'
  // policy keeps this check in step.
  EXPECT_EQ(out["policy"], assets::content_security_policy(assets::embedded_table()));
}

// Two servers give two origins: the backend, which the fixture is told to accept, and a foreign
// one whose pages must be refused whether framed or loaded at the top.
TEST(Window, CallsFromOtherOriginsAreRefusedAndNeverRun) {
  HttpServer backend, foreign;
  // The allowed page reports for itself; the foreign frame posts its results
  // to its own server, since it may not call the shell.
  foreign.route("/frame.html", "text/html", R"HTML(<!doctype html><script>
    (async () => {
      const out = { origin: location.origin };
      try { out.marker = await glimmora.invoke('marker', { from: 'frame' }); } catch (e) { out.marker = e; }
      // A hand-made request claiming the launcher's origin.
      out.forged = await new Promise((resolve) => {
        window.addEventListener('glimmora-bridge-response', (e) => {
          const r = JSON.parse(e.detail);
          if (r.id === 999) resolve(r.ok ? 'resolved' : r.error);
        });
        window.dispatchEvent(new CustomEvent('glimmora-bridge-request', { detail: JSON.stringify(
          { id: 999, kind: 'invoke', cmd: 'marker', origin: 'glimmora://localhost', top: true }) +
          '\n' + JSON.stringify({ from: 'forged', origin: 'glimmora://localhost', top: true }) }));
      });
      await fetch('/result', { method: 'POST', body: JSON.stringify(out) });
    })();
  </script>)HTML");
  // A foreign page loaded at the top level, not framed, reports its refusal the same way through
  // its own server.
  foreign.route("/top.html", "text/html", R"HTML(<!doctype html><script>
    glimmora.invoke('marker', { from: 'top' }).then((v) => 'resolved', (e) => e)
      .then((r) => fetch('/result', { method: 'POST', body: JSON.stringify({ marker: r, origin: location.origin }) }));
  </script>)HTML");
  // The backend page frames the foreign page, so the frame's call arrives while the top document
  // belongs to an accepted origin.
  backend.route("/page.html", "text/html",
                "<!doctype html><title>backend</title><iframe src='" + foreign.origin() + "/frame.html'></iframe>");

  // Passing the backend's origin through this variable is what lets its page call "marker" below.
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", backend.origin()}}});
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();
  f.eval("location.href = '" + backend.origin() + "/page.html'");

  // next_post blocks until the frame has POSTed, which happens only after both of its attempts
  // have settled.
  auto frame = foreign.next_post("/result");
  ASSERT_TRUE(frame) << f.stderr_text();
  Json r = Json::parse(*frame);
  std::string refused = "command marker refused: origin " + foreign.origin() +
                        " is not allowed to call shell commands";
  EXPECT_EQ(r["origin"], foreign.origin());
  EXPECT_EQ(r["marker"], refused);
  // The forged request names the launcher's origin in its body yet gets the same refusal, so the
  // claimed origin is not what decides.
  EXPECT_EQ(r["forged"], refused);

  // The backend page itself is allowed. Main-thread commands run in order,
  // so once its call has run, a refused body would already have shown up.
  Json own = run_in_page(f, "return { marker: await glimmora.invoke('marker', { from: 'backend' }), origin: location.origin };");
  // Confirms the report really came from the backend page, not the launcher it replaced.
  EXPECT_EQ(own["origin"], backend.origin());
  EXPECT_EQ(own["marker"], "marked");

  f.eval("location.href = '" + foreign.origin() + "/top.html'");
  auto top = foreign.next_post("/result");
  ASSERT_TRUE(top);
  EXPECT_EQ(Json::parse(*top)["marker"], refused);

  // Quitting lets wait_exit return with every output line read, so the body_ran count below is
  // final.
  f.send({{"op", "quit"}});
  ASSERT_EQ(exit_code(f.wait_exit()), 0);
  // Exactly one body ran, and it was the backend's: neither the framed, the forged nor the
  // top-level foreign call reached the command.
  auto ran = f.events("body_ran");
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0]["args"]["from"], "backend");
}

// The development URL replaces the launcher, and the test expects that origin to be allowed to
// invoke commands.
TEST(Window, DevelopmentBuildLoadsTheDevelopmentServerAndTrustsIt) {
  HttpServer dev;
  dev.route("/", "text/html", "<!doctype html><title>dev server</title>");
  FixtureProcess f({.env = {{"FIXTURE_DEVELOPMENT_URL", dev.origin() + "/"}}});
  ASSERT_TRUE(f.wait_event("page_loaded", [&](const Json& e) { return e.value("uri", "") == dev.origin() + "/"; }))
      << f.stderr_text();
  Json out = run_in_page(f, "return { echo: await glimmora.invoke('echo', { value: 'dev' }), title: document.title };");
  EXPECT_EQ(out["echo"], "dev");
  EXPECT_EQ(out["title"], "dev server");
}

TEST(Window, EventsReachListenersUntilTheyUnlisten) {
  FixtureProcess f;
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();
  // Ping 2 is emitted before done, so if unlisten had failed, ping 2 would sit second in got and
  // the exact comparison below would fail.
  Json out = run_in_page(f, R"JS(
    const got = [];
    const unlisten = await glimmora.listen('test://ping', (e) => got.push(e));
    await glimmora.listen('test://done', (e) => got.push(e));
    await glimmora.invoke('emit', { event: 'test://ping', payload: { n: 1, s: '✓' } });
    while (got.length < 1) await new Promise((r) => setTimeout(r, 10));
    unlisten();
    await glimmora.invoke('emit', { event: 'test://ping', payload: { n: 2 } });
    await glimmora.invoke('emit', { event: 'test://done', payload: null });
    while (got.length < 2) await new Promise((r) => setTimeout(r, 10));
    return { got: got.map((e) => ({ event: e.event, payload: e.payload })), unlistenType: typeof unlisten };
  )JS");
  EXPECT_EQ(out["unlistenType"], "function");
  EXPECT_EQ(out["got"], Json::parse(R"([{"event":"test://ping","payload":{"n":1,"s":"✓"}},
                                        {"event":"test://done","payload":null}])"));
}

TEST(Window, MediaUrlsServeAllowedFilesToHttpPages) {
  // The file name holds a space, a non-ASCII letter and a '#', so the path exercises the
  // percent-encoding of media URLs.
  auto media = temp_dir("glimmora-media-");
  fs::create_directories(media / "thumbs dir");
  fs::copy_file(fs::path(GLIMMORA_SOURCE_DIR) / "ui" / "brevaro-logo.png", media / "thumbs dir" / "é #1.png");
  {
    std::ofstream blob(media / "wave.f32", std::ios::binary);
    // Four floats make a 16-byte file whose contents come back unchanged through fetch below.
    float samples[4] = {0.0f, 0.5f, -0.25f, 1.0f};
    blob.write(reinterpret_cast<const char*>(samples), sizeof samples);
  }
  // This directory lies outside the media root, so a file in it must not load.
  auto outside = temp_dir("glimmora-outside-");
  fs::copy_file(fs::path(GLIMMORA_SOURCE_DIR) / "ui" / "brevaro-logo.png", outside / "secret.png");

  HttpServer backend;
  backend.route("/media.html", "text/html", "<!doctype html><title>media</title>");
  FixtureProcess f({.env = {{"FIXTURE_BACKEND_ORIGIN", backend.origin()}, {"FIXTURE_MEDIA_DIR", media.string()}}});
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();

  Json urls = run_in_page(f, R"JS(
    const cases = ['file:///tmp/a b/c#1?.webp', 'file:///x/%41/é', 'file://localhost/y z', 'https://example.com/a.png',
                   'file://host/x', 'file:relative', '', 42, null];
    return cases.map((c) => glimmora.mediaUrl(c));
  )JS");
  // Traced: 'a b' gives %20, '#' %23 and '?' %3F; an existing '%41' is escaped to %2541 rather
  // than decoded; 'é' becomes its UTF-8 bytes %C3%A9; a localhost host is dropped. Non-file URLs,
  // files on another host, relative forms, empty strings and non-strings come back unchanged.
  EXPECT_EQ(urls, Json::parse(R"(["glimmora-media://localhost/tmp/a%20b/c%231%3F.webp",
                                  "glimmora-media://localhost/x/%2541/%C3%A9", "glimmora-media://localhost/y%20z",
                                  "https://example.com/a.png", "file://host/x", "file:relative", "", 42, null])"));

  // Media URLs are tested from an http page, so the scheme must serve pages of other origins too.
  f.eval("location.href = '" + backend.origin() + "/media.html'");
  ASSERT_TRUE(f.wait_event("page_loaded", [&](const Json& e) { return e.value("uri", "") == backend.origin() + "/media.html"; }));
  // The paths are joined as raw text; mediaUrl in the page does the encoding traced above.
  std::string image = "file://" + (media / "thumbs dir" / "é #1.png").string();
  std::string blob = "file://" + (media / "wave.f32").string();
  std::string secret = "file://" + (outside / "secret.png").string();
  Json out = run_in_page(f, R"JS(
    const load = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve('error');
      img.src = glimmora.mediaUrl(src);
    });
    const out = { image: await load(')JS" + image + R"JS('), secret: await load(')JS" + secret + R"JS('),
                  missing: await load('file:///no/such/file.png') };
    const res = await fetch(glimmora.mediaUrl(')JS" + blob + R"JS('));
    out.blobType = res.headers.get('content-type');
    out.blob = Array.from(new Float32Array(await res.arrayBuffer()));
    return out;
  )JS");
  // 512 is the test image's natural width, showing the allowed file was decoded, not just
  // answered.
  EXPECT_EQ(out["image"], 512);
  EXPECT_EQ(out["secret"], "error");
  EXPECT_EQ(out["missing"], "error");
  // A file with no recognised image extension is served as octet-stream, and its float samples
  // round-trip exactly.
  EXPECT_EQ(out["blobType"], "application/octet-stream");
  EXPECT_EQ(out["blob"], Json::parse("[0, 0.5, -0.25, 1]"));
}

TEST(Window, OutsideLinksGoToTheOpenerAndTheWindowStays) {
  // A fake opener script in a fresh directory appends each call's arguments to a record file, so
  // the test can see which URLs reached it.
  auto bin = temp_dir("glimmora-opener-");
  auto record = bin / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record.string() << "'\n";
  }
  // owner_all makes the script executable for the current user.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The fake directory goes first on PATH so it shadows any real opener; "/usr/bin:/bin" stands in
  // when PATH is unset.
  FixtureProcess f({.env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}});
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();

  // Script-made clicks and window.open. The refused ones come first, so a
  // later line in the record proves they had their turn.
  run_in_page(f, R"JS(
    const link = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      document.body.appendChild(a);
      a.click();
      a.remove();
    };
    link('file:///etc/passwd', '_blank');
    link('ftp://example.com/file', '_blank');
    window.open('file:///etc/hostname');
    link('https://example.com/blank', '_blank');
    link('mailto:someone@example.com', '_blank');
    window.open('http://example.org/opened');
    link('tel:+123456');
    return {};
  )JS");

  // A set ignores repeated lines, so each URL counts once however often it was opened.
  auto read_record = [&] {
    std::set<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  // Waits (within the patience) until the opener has recorded `url`.
  auto wait_opened = [&](const std::string& url) {
    // 1200 polls of 50 ms give up after about 60 s, inside the 90 s patience.
    for (int i = 0; i < 1200; ++i) {
      if (read_record().count(url)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // Only these four schemes are expected to reach the opener; the file and ftp targets are
  // expected to be refused.
  for (const char* url : {"https://example.com/blank", "mailto:someone@example.com", "http://example.org/opened",
                          "tel:+123456"}) {
    EXPECT_TRUE(wait_opened(url)) << url << "\n" << f.stderr_text();
  }

  // Real clicks with modifier keys and the middle button on a link that
  // covers the page and has no target.
  struct Click {
    const char* href;
    unsigned button;
    bool ctrl, shift;
  } clicks[] = {{"https://example.net/ctrl", 1, true, false},
                {"https://example.net/shift", 1, false, true},
                {"https://example.net/middle", 2, false, false}};
  // Counts "clicked" events so each wait_nth matches the click just sent.
  std::size_t reports = 0;
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.href);
    // The link is fixed over the whole page, so the native click at (200, 200) lands on it; two
    // animation frames let it be laid out and painted before the click is sent.
    run_in_page(f, std::string(R"JS(
      document.querySelectorAll('.test-link').forEach((a) => a.remove());
      const a = document.createElement('a');
      a.className = 'test-link';
      a.href = ')JS") + c.href + R"JS(';
      a.textContent = 'link';
      a.style.cssText = 'position:fixed;inset:0;display:block;z-index:99999;background:#fff';
      document.body.appendChild(a);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return {};
    )JS");
    f.send({{"op", "click"}, {"x", 200}, {"y", 200}, {"button", c.button}, {"ctrl", c.ctrl}, {"shift", c.shift}});
    auto clicked = f.wait_nth("clicked", ++reports);
    ASSERT_TRUE(clicked);
    // When the fixture cannot inject real input, the rest of the test is skipped rather than
    // failed.
    if ((*clicked)["error"] != "") GTEST_SKIP() << "no real input: " << (*clicked)["error"];
    EXPECT_TRUE(wait_opened(c.href)) << f.stderr_text();
  }
  // Four script-made URLs plus three clicked ones give 7 distinct lines; any refused URL reaching
  // the opener would raise the count.
  EXPECT_EQ(read_record().size(), 7u);
  EXPECT_TRUE(f.saw_line("[opener] refused to open ftp://example.com/file"));
  EXPECT_TRUE(f.saw_line("[opener] refused to open file:///etc/hostname"));
  // The window never left the launcher.
  EXPECT_EQ(f.events("page_loaded").size(), 1u);
  Json where = run_in_page(f, "return { href: location.href };");
  EXPECT_EQ(where["href"], kLauncher);
}

TEST(Window, AlertReturnsAtOnceAndConfirmAnswersThroughTheNativeDialog) {
  // The environment sets the first answer for native dialogs; later answers change through the
  // dialog_answer command.
  FixtureProcess f({.env = {{"FIXTURE_DIALOG_ANSWER", "accept"}}});
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();

  // confirm returns a Promise here rather than a boolean, so the page awaits the native dialog's
  // answer.
  Json accepted = run_in_page(f, R"JS(
    const pending = window.confirm('Proceed?');
    return { isPromise: pending instanceof Promise, answer: await pending };
  )JS");
  EXPECT_EQ(accepted["isPromise"], true);
  EXPECT_EQ(accepted["answer"], true);
  auto shown = f.wait_event("dialog", [](const Json& e) { return e.value("text", "") == "Proceed?"; });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["kind"], "confirm");

  f.send({{"op", "dialog_answer"}, {"value", "dismiss"}});
  // After "dismiss", the same confirm call resolves to false.
  Json dismissed = run_in_page(f, "return { answer: await window.confirm('Really?') };");
  EXPECT_EQ(dismissed["answer"], false);

  // Nobody answers this one: the call still returns at once.
  f.send({{"op", "dialog_answer"}, {"value", "none"}});
  Json alerted = run_in_page(f, "const r = window.alert('Hello there'); return { returned: r === undefined };");
  EXPECT_EQ(alerted["returned"], true);
  // The dialog event is matched by kind, since the earlier confirm dialogs are also in the event
  // list.
  auto alert = f.wait_event("dialog", [](const Json& e) { return e.value("kind", "") == "alert"; });
  ASSERT_TRUE(alert);
  EXPECT_EQ((*alert)["text"], "Hello there");
}

// How each way of ending the window reports itself and ends the process.
TEST(Window, EveryWayOutRunsTheExitHandlersAndEndsWithStatusZero) {
  // Each case lists the events its way out is expected to print, in the order they are checked
  // below.
  struct Case {
    const char* name;
    std::function<void(FixtureProcess&)> act;
    std::vector<std::string> events;
  } cases[] = {
      {"close button", [](FixtureProcess& f) { f.send({{"op", "close"}}); },
       {"close_requested", "exit_requested", "exit"}},
      {"SIGTERM", [](FixtureProcess& f) { f.signal(SIGTERM); }, {"close_requested", "exit_requested", "exit"}},
      {"SIGINT", [](FixtureProcess& f) { f.signal(SIGINT); }, {"close_requested", "exit_requested", "exit"}},
      {"Close Window item", [](FixtureProcess& f) { f.send({{"op", "activate"}, {"action", "close-window"}}); },
       {"close_requested", "exit_requested", "exit"}},
      {"Quit item", [](FixtureProcess& f) { f.send({{"op", "activate"}, {"action", "quit"}}); },
       {"exit_requested", "exit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh process per case, so events from one way out cannot leak into the next.
    FixtureProcess f;
    ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();
    c.act(f);
    EXPECT_EQ(exit_code(f.wait_exit()), 0) << f.stderr_text();
    std::vector<std::string> seen;
    // Each event may appear at most once, and the ones seen must match the case's list exactly.
    for (const char* e : {"close_requested", "exit_requested", "exit"}) {
      auto n = f.events(e).size();
      EXPECT_LE(n, 1u) << e;
      if (n) seen.push_back(e);
    }
    EXPECT_EQ(seen, c.events);
    // The "returned" event carries the status the host's run returned, which must be 0 like the
    // process's own exit code.
    auto returned = f.events("returned");
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0]["status"], 0);
  }
}

TEST(Window, FailedSetupPrintsTheHookErrorAndEndsWithStatusOne) {
  // The setup hook fails with this text, which must reach stderr byte for byte, non-ASCII
  // included.
  FixtureProcess f({.env = {{"FIXTURE_SETUP_ERROR", "未找到 glimmora-drama 源码"}}});
  EXPECT_EQ(exit_code(f.wait_exit()), 1);
  EXPECT_NE(f.stderr_text().find("Failed to setup app: error encountered during setup hook: 未找到 glimmora-drama 源码\n"),
            std::string::npos)
      << f.stderr_text();
  // Setup ran once and failed, and no exit handlers ran afterwards.
  EXPECT_EQ(f.events("setup").size(), 1u);
  EXPECT_TRUE(f.events("exit_requested").empty());
  EXPECT_TRUE(f.events("exit").empty());
}

TEST(Window, WindowHasItsConfiguredShapeAndMinimumSize) {
  FixtureProcess f;
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();
  f.send({{"op", "size"}});
  auto size = f.wait_event("size");
  ASSERT_TRUE(size);
  // These are the window's configured size and flags as reported by the fixture.
  EXPECT_EQ((*size)["width"], 1440);
  EXPECT_EQ((*size)["height"], 900);
  EXPECT_EQ((*size)["title"], "Glimmora");
  EXPECT_EQ((*size)["maximized"], false);
  EXPECT_EQ((*size)["resizable"], true);
  EXPECT_EQ((*size)["decorated"], true);
  EXPECT_EQ((*size)["visible"], true);
  // Centred on its monitor (X11 without a window manager: where the shell put it).
  Json screen = (*size)["screen"];
  if (screen.is_object()) {
    // Traced: a monitor of [0, 0, 1920, 1080] with a 1440-wide window at x = 240 gives left = 240
    // and right = 1920 - 240 - 1440 = 240; the margins may differ by at most one pixel.
    int left = screen["x"].get<int>() - screen["monitor"][0].get<int>();
    int top = screen["y"].get<int>() - screen["monitor"][1].get<int>();
    int right = screen["monitor"][2].get<int>() - left - screen["width"].get<int>();
    int bottom = screen["monitor"][3].get<int>() - top - screen["height"].get<int>();
    EXPECT_LE(std::abs(left - right), 1) << screen;
    EXPECT_LE(std::abs(top - bottom), 1) << screen;
    EXPECT_GT(left, 0) << screen;
  }

  // The request is below the window's minimum size, so the test expects it clamped to 1024 by 700.
  f.send({{"op", "resize"}, {"width", 600}, {"height", 400}});
  Json shrunk;
  // The new size takes effect on a later frame; ask until it did.
  for (int i = 0; i < 200; ++i) {
    f.send({{"op", "size"}});
    // The first size answer is already event 1, so the answer to the i-th question in this loop is
    // event i + 2.
    auto answer = f.wait_nth("size", static_cast<std::size_t>(i) + 2);
    if (answer && (*answer)["width"] != 1440) {
      shrunk = *answer;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Left untouched when the loop never saw a changed width, in which case these checks fail on a
  // null.
  EXPECT_EQ(shrunk["width"], 1024);
  EXPECT_EQ(shrunk["height"], 700);
}

TEST(Window, MenuIsRebuiltInPlaceAndItsItemsAct) {
  FixtureProcess f;
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();
  // Builds a menu model whose translatable labels and second title change with each round,
  // checking that relabelling rebuilds the same menu in place.
  auto menu_with = [](const std::string& about, const std::string& restart) {
    Json m = Json::parse(R"([
      {"title": "Glimmora", "items": [{"kind": "standard", "item": "about"}, {"kind": "separator"},
                                       {"kind": "standard", "item": "quit", "label": "QUIT"}]},
      {"title": "", "items": [{"kind": "custom", "id": "restart_servers"},
                              {"kind": "custom", "id": "view_logs", "label": "snake_case"}]}
    ])");
    m[0]["items"][0]["label"] = about;
    m[1]["items"][0]["label"] = restart;
    m[1]["title"] = restart + " menu";
    return m;
  };
  // The first menu report records the model the window was built with, so later reports can say
  // whether it is still the same one.
  f.send({{"op", "menu"}});  // remembers the model the window was built with
  ASSERT_TRUE(f.wait_event("menu"));
  for (const auto& [about, restart] : std::vector<std::pair<std::string, std::string>>{
           {"关于 Glimmora", "重启后端服务"}, {"About Glimmora", "Restart Backend"}}) {
    SCOPED_TRACE(about);
    auto before = f.events("menu").size();
    f.send({{"op", "set_menu"}, {"menu", menu_with(about, restart)}});
    f.send({{"op", "menu"}});
    auto got = f.wait_nth("menu", before + 1);
    ASSERT_TRUE(got);
    Json m = *got;
    EXPECT_EQ(m["same_model"], true);
    // Separators split a menu into sections, custom items share the "app.custom" action and carry
    // their id as the target, and a single underscore in a label appears doubled.
    Json expected = Json::parse(R"([
      {"title": "Glimmora", "sections": [[{"label": "", "action": "app.about"}],
                                          [{"label": "QUIT", "action": "app.quit"}]]},
      {"title": "", "sections": [[{"label": "", "action": "app.custom", "target": "restart_servers"},
                                       {"label": "snake__case", "action": "app.custom", "target": "view_logs"}]]}
    ])");
    expected[0]["sections"][0][0]["label"] = about;
    expected[1]["sections"][0][0]["label"] = restart;
    expected[1]["title"] = restart + " menu";
    EXPECT_EQ(m["menus"], expected);
    EXPECT_EQ(m["accels"], Json::parse(R"({"app.undo": "<Control>z", "app.redo": "<Shift><Control>z",
      "app.cut": "<Control>x", "app.copy": "<Control>c", "app.paste": "<Control>v", "app.select-all": "<Control>a",
      "app.minimize": "<Control>m", "app.close-window": "<Control>w", "app.quit": "<Control>q"})"));
  }

  // Activating a custom item reports its id back as a menu event.
  f.send({{"op", "activate"}, {"action", "custom"}, {"target", "view_logs"}});
  auto ev = f.wait_event("menu_event");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["id"], "view_logs");
  // Standard items that act on the page or on nothing leave the window up.
  for (const char* action : {"select-all", "copy", "undo", "hide-others", "show-all", "about"}) {
    f.send({{"op", "activate"}, {"action", action}});
  }
  f.send({{"op", "size"}});
  auto still = f.wait_event("size");
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["visible"], true);
  EXPECT_TRUE(f.events("close_requested").empty());
}

// The shell's own menu: Simplified Chinese right after set-up, whatever the
// system language, then the language a page asks for.
TEST(Window, ShellMenuStartsInSimplifiedChineseAndFollowsThePage) {
  // With the real menu, the fixture reports the menu on its own at start-up, before any page has
  // loaded.
  FixtureProcess f({.env = {{"FIXTURE_REAL_MENU", "1"}}});
  // Flattens each menu to its title followed by the label of its first item.
  auto titles_and_first = [](const Json& menus) {
    std::vector<std::string> out;
    for (const auto& m : menus) {
      out.push_back(m["title"].get<std::string>());
      out.push_back(m["sections"][0][0]["label"].get<std::string>());
    }
    return out;
  };
  auto at_start = f.wait_event("menu");
  ASSERT_TRUE(at_start) << f.stderr_text();
  EXPECT_EQ(titles_and_first((*at_start)["menus"]),
            (std::vector<std::string>{"Glimmora", "关于 Glimmora", "应用", "重启后端服务", "编辑", "撤销", "窗口", "最小化"}));
  ASSERT_TRUE(f.wait_event("page_loaded", is_launcher)) << f.stderr_text();

  for (const auto& [lang, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"en", {"Glimmora", "About Glimmora", "App", "Restart Backend", "Edit", "Undo", "Window", "Minimize"}},
           {"zh-Hans-HK", {"Glimmora", "關於 Glimmora", "應用", "重啟後端服務", "編輯", "撤銷", "視窗", "最小化"}}}) {
    SCOPED_TRACE(lang);
    // Counting reports first lets wait_nth pick this round's answer rather than the previous one.
    auto reports = f.events("report").size();
    // The page reports success or the rejection text through the "report" command, so a failure
    // shows up in the comparison below.
    f.eval("glimmora.invoke('set_menu_language', {lang: '" + lang +
           "'}).then((r) => glimmora.invoke('report', {ok: r}), (e) => glimmora.invoke('report', {error: String(e)}));");
    auto done = f.wait_nth("report", reports + 1);
    ASSERT_TRUE(done);
    // A successful call resolves to null.
    EXPECT_EQ((*done)["data"], Json::parse(R"({"ok": null})"));
    auto menus = f.events("menu").size();
    f.send({{"op", "menu"}});
    auto now = f.wait_nth("menu", menus + 1);
    ASSERT_TRUE(now);
    EXPECT_EQ(titles_and_first((*now)["menus"]), expected);
    EXPECT_EQ((*now)["same_model"], true);
  }
}

TEST(Window, LocalStorageOutlivesTheProcess) {
  auto home = temp_dir("glimmora-storage-");
  {
    // Both processes share one home directory, which is where the page's storage lives between
    // runs.
    FixtureProcess first({.home = home});
    ASSERT_TRUE(first.wait_event("page_loaded", is_launcher)) << first.stderr_text();
    run_in_page(first, "localStorage.setItem('glimmora-test', 'kept'); return {};");
    first.send({{"op", "close"}});
    ASSERT_EQ(exit_code(first.wait_exit()), 0);
  }
  FixtureProcess second({.home = home});
  ASSERT_TRUE(second.wait_event("page_loaded", is_launcher)) << second.stderr_text();
  Json out = run_in_page(second, "return { value: localStorage.getItem('glimmora-test') };");
  EXPECT_EQ(out["value"], "kept");
  // The web data is kept under the app's data directory inside that home.
  EXPECT_TRUE(fs::exists(home / "data" / "com.brevaro.pelagodrama" / "webkit"));
}

TEST(Window, SecondLaunchOnTheSessionBusShowsTheFirstAndExits) {
  // Without the private session bus, single-instance detection over the bus cannot be tested.
  if (session_bus().empty()) GTEST_SKIP() << "no private session bus";
  FixtureProcess first;
  ASSERT_TRUE(first.wait_event("page_loaded", is_launcher)) << first.stderr_text();
  // Using the first process's app id makes the second one its duplicate.
  FixtureProcess second({.app_id = first.app_id()});
  EXPECT_EQ(exit_code(second.wait_exit()), 0) << second.stderr_text();
  // The second launch exits before setup, so it never opens a window of its own.
  EXPECT_TRUE(second.events("setup").empty());
  EXPECT_TRUE(second.saw_line("[instance] Glimmora is already running; showing its window"));
  EXPECT_TRUE(first.wait_event("reactivated"));
  first.send({{"op", "close"}});
  EXPECT_EQ(exit_code(first.wait_exit()), 0);
}

TEST(Window, WithoutASessionBusALockFileKeepsOneInstance) {
  // No address, and no dbus-launch on PATH for GLib to start a bus with.
  std::map<std::string, std::string> no_bus = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"PATH", "/nonexistent-bin"}};
  FixtureProcess first({.env = no_bus});
  ASSERT_TRUE(first.wait_event("page_loaded", is_launcher)) << first.stderr_text();
  // The lock file lives in the first process's runtime directory under its home.
  EXPECT_TRUE(fs::exists(first.home() / "runtime" / (first.app_id() + ".lock")));

  auto env = no_bus;
  // Each fixture gets a fresh home by default, so the second must be pointed at the first's
  // runtime directory to find its lock.
  env["XDG_RUNTIME_DIR"] = (first.home() / "runtime").string();
  FixtureProcess second({.env = env, .app_id = first.app_id()});
  EXPECT_EQ(exit_code(second.wait_exit()), 0) << second.stderr_text();
  EXPECT_TRUE(second.events("setup").empty());
  EXPECT_TRUE(second.saw_line("[instance] Glimmora is already running"));

  first.send({{"op", "close"}});
  ASSERT_EQ(exit_code(first.wait_exit()), 0);
  // The lock goes with its holder.
  FixtureProcess third({.env = env, .app_id = first.app_id()});
  EXPECT_TRUE(third.wait_event("setup")) << third.stderr_text();
}

}  // namespace
}  // namespace glimmora::window_test
