/*
 * Tests the backend supervisor: the launch PATH it builds, how it finds npm, its choice between
 * sidecar, bundled node and npm source, the backend and optional cloud companion it starts in
 * their own process groups, and their teardown. SupervisorContents holds the children, the shared
 * LogBuffer, the run file and the mode. spawn_servers fills it, kill_servers empties it, and
 * BackendSupervisor keeps it behind a lock taken by restart_servers and the registered commands.
 * The launch tests use Home, a fake source home whose programs are a fixture that writes a JSON
 * record of its argv, cwd, pids and environment for read_record.
 */
#include "backend/supervisor.hpp"

#include <gtest/gtest.h>

#include "main_queue.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <set>

#include "backend/backend_commands.hpp"
#include "backend/cloud_companion.hpp"
#include "backend_test_support.hpp"
#include "core/json.hpp"
#include "backend/run_file.hpp"
#include "core/paths.hpp"
#include "setup/test_env.hpp"

namespace glimmora::backend {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::make_executable;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

// launch_path puts the fixed list first, then adds the shell's entries in their order, dropping
// empty entries and any already present. For example, "/a:/b:/a:/usr/local/bin:/b/" adds only /a,
// /b and /b/, because "/b/" differs from "/b" as text. Relative entries are kept.
TEST(Supervisor, LaunchPathTable) {
  const std::string fixed = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  struct Case {
    std::string shell_path;
    std::string expect;
  };
  const Case cases[] = {
      {"", fixed},
      {"/usr/bin:/bin", fixed},
      {"::/home/me/bin:/usr/bin:", fixed + ":/home/me/bin"},
      {"/a:/b:/a:/usr/local/bin:/b/", fixed + ":/a:/b:/b/"},
      {"relative:./x", fixed + ":relative:./x"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_path(c.shell_path), c.expect) << c.shell_path;
}

// mode_name spells each enumerator exactly as it is declared.
TEST(Supervisor, ModeNames) {
  EXPECT_EQ(mode_name(BackendMode::Sidecar), "Sidecar");
  EXPECT_EQ(mode_name(BackendMode::BundledNode), "BundledNode");
  EXPECT_EQ(mode_name(BackendMode::NpmSource), "NpmSource");
}

// find_npm tries the given places in order and takes the first executable regular file; a
// directory named npm does not count. Otherwise it looks on PATH. With neither, it returns the
// fixed message and no cause.
TEST(Supervisor, FindNpmTable) {
  TempDir root;
  const auto on_path = root / "user-bin" / "npm";
  const auto fixed = root / "fixed" / "npm";
  make_executable(on_path, "#!/bin/sh\n");
  make_executable(fixed, "#!/bin/sh\n");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "fixed-dir" / "npm");
  struct Case {
    const char* name;
    std::vector<fs::path> places;
    std::string path_var;
    std::optional<fs::path> expect;
  };
  const std::vector<Case> cases = {
      {"fixed place first", {root / "missing" / "npm", fixed}, (root / "user-bin").string(), fixed},
      {"only on the user's PATH, through which", {root / "missing" / "npm"}, (root / "user-bin").string(), on_path},
      {"a directory is no npm", {root / "fixed-dir" / "npm"}, (root / "user-bin").string(), on_path},
      {"nowhere", {}, (root / "empty").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // PATH is replaced for this case only, so the lookup fallback sees just the case's directory.
    ScopedEnv path("PATH", c.path_var);
    auto found = find_npm(c.places);
    if (c.expect) {
      ASSERT_TRUE(found.has_value()) << found.error().message;
      EXPECT_EQ(*found, *c.expect);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message, "未找到 npm。请先 sudo apt install nodejs npm");
      EXPECT_FALSE(found.error().cause);
    }
  }
}

// --- Termination -----------------------------------------------------------

// A process group led by /bin/sh running `script`; the grandchild's pid is
// written to `pid_file` by the script.
proc::Child start_group(const std::string& script) {
  proc::SpawnOptions opts;
  opts.args = {"-c", script};
  opts.new_process_group = true;
  // Neither output stream of the group is read by these tests, so both go to null.
  opts.out = proc::Stdio::Null;
  opts.err = proc::Stdio::Null;
  auto child = proc::spawn("/bin/sh", opts);
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

// Polls until the file holds text ending in a newline, so a half-written pid is never parsed.
// Returns 0 if wait_until gives up first.
pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  wait_until([&] {
    auto text = read_file(file);
    if (text.empty() || text.back() != '\n') return false;
    pid = std::stoi(text);
    return true;
  });
  return pid;
}

// Each case builds a group whose members react differently to SIGTERM. kill_servers must leave no
// member alive, empty the children, and log the terminated line. An exit report comes before it
// only when the leader had already ended.
TEST(Supervisor, KillServersTable) {
  struct Case {
    const char* name;
    std::string script;  // {pidfile} is replaced
    bool grandchild;
  };
  const std::vector<Case> cases = {
      {"leader and grandchild ignore SIGTERM",
       "trap '' TERM; sleep 1000 & echo $! > {pidfile}; while :; do sleep 1; done", true},
      {"well-behaved leader with a grandchild", "sleep 1000 & echo $! > {pidfile}; wait", true},
      {"grandchild ignores SIGTERM, leader does not",
       "(trap '' TERM; exec sleep 1000) & echo $! > {pidfile}; wait", true},
      {"backend died right after launch", "exit 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto script = c.script;
    // 9 is the length of "{pidfile}", the text being replaced.
    if (auto at = script.find("{pidfile}"); at != std::string::npos)
      script.replace(at, 9, (dir / "gc.pid").string());
    LogCapture logs;
    SupervisorContents contents(std::make_shared<LogBuffer>(), nullptr);
    contents.children.push_back(start_group(script));
    const pid_t leader = contents.children.back().pid();
    // A case without a grandchild keeps 0, which later skips the grandchild check.
    pid_t grandchild = c.grandchild ? read_pid(dir / "gc.pid") : 0;
    if (c.grandchild) {
      ASSERT_GT(grandchild, 0);
    }
    std::vector<std::string> want;
    if (!c.grandchild) {
      // It ended on its own before anyone asked: that is reported.
      ASSERT_TRUE(wait_until([&] { return contents.children.back().watch().leader_status().has_value(); }));
      want.push_back("[backend] exited with status 3");
    }
    want.push_back("[backend] terminated process group " + std::to_string(leader));

    kill_servers(contents);
    EXPECT_TRUE(contents.children.empty());
    // At once: members whose parent died were reaped by the shell itself.
    EXPECT_TRUE(testing::group_gone(leader));
    EXPECT_TRUE(testing::process_gone(leader));
    if (grandchild) {
      EXPECT_TRUE(testing::process_gone(grandchild));
    }
    EXPECT_EQ(logs.texts(log::kBackend), want);
  }
}

// A supervised child that ends on its own is logged under its name and told
// to the listener (the page event); one that was asked to stop is not.
TEST(Supervisor, ExitReportTable) {
  // Each child ends by itself. Its callback must fire exactly once, with a payload carrying the
  // name, either a code or a signal (the other null) and a null reason. The info line must use the
  // child's name as its tag.
  struct Case {
    const char* name;
    std::string child_name;
    std::string script;
    std::string expect_status;
    std::optional<int> expect_code;
    std::optional<int> expect_signal;
  };
  const std::vector<Case> cases = {
      {"backend exits with a status", "backend", "exit 3", "3", 3, std::nullopt},
      {"backend killed by a signal", "backend", "kill -9 $$", "signal 9", std::nullopt, 9},
      {"companion exits, its grandchild too", "cloud", "sleep 0.2 & exit 0", "0", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    std::mutex m;
    std::vector<ChildExit> heard;
    SupervisorContents contents(std::make_shared<LogBuffer>(), nullptr);
    // Passing a name and a callback registers the listener that must hear an exit nobody asked
    // for.
    contents.children.emplace_back(start_group(c.script), c.child_name, [&](const ChildExit& e) {
      std::lock_guard lock(m);
      heard.push_back(e);
    });
    const pid_t leader = contents.children.back().pid();
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(m);
      return !heard.empty();
    }));
    // Allows up to 20 s for the watcher to see the whole group gone; in the companion case that
    // includes the backgrounded sleep.
    ASSERT_TRUE(contents.children.back().watch().wait_empty_until(std::chrono::steady_clock::now() +
                                                                  std::chrono::seconds(20)));
    EXPECT_TRUE(testing::group_gone(leader));
    {
      std::lock_guard lock(m);
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].name, c.child_name);
      EXPECT_EQ(heard[0].pid, leader);
      auto payload = exit_event_payload(heard[0]);
      EXPECT_EQ(payload["name"], c.child_name);
      EXPECT_EQ(payload["code"], c.expect_code ? OrderedJson(*c.expect_code) : OrderedJson(nullptr));
      EXPECT_EQ(payload["signal"], c.expect_signal ? OrderedJson(*c.expect_signal) : OrderedJson(nullptr));
      EXPECT_EQ(payload["reason"], OrderedJson(nullptr));
    }
    EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info,
                         "[" + c.child_name + "] exited with status " + c.expect_status));
    // Killing after the child has already exited must not report a second time, so heard stays at
    // one.
    kill_servers(contents);
    std::lock_guard lock(m);
    EXPECT_EQ(heard.size(), 1u);
  }

  // Asked to stop: no report.
  LogCapture logs;
  bool heard = false;
  SupervisorContents contents(std::make_shared<LogBuffer>(), nullptr);
  // This child is stopped on request, so it must fire neither the callback nor the exit log line.
  contents.children.emplace_back(start_group("sleep 1000 & wait"), "backend", [&](const ChildExit&) { heard = true; });
  kill_servers(contents);
  EXPECT_FALSE(heard);
  EXPECT_FALSE(logs.contains("exited with status"));
}

TEST(Supervisor, RestartAfterShutdownBeganStartsNothing) {
  // A restart that waited for the lock while the application was exiting.
  BackendSupervisor supervisor("/nonexistent-home", std::nullopt, SupervisorContents(std::make_shared<LogBuffer>(), nullptr));
  // closing is set under the lock before the restart takes it. restart_servers must then succeed
  // without launching, so no child exists and no port check for 5679 is logged.
  supervisor.contents.lock().value()->closing = true;
  LogCapture logs;
  auto restarted = restart_servers(supervisor);
  EXPECT_TRUE(restarted.has_value());
  EXPECT_TRUE(supervisor.contents.lock().value()->children.empty());
  EXPECT_FALSE(logs.contains("[backend] port 5679"));
}

// Move-assigning over a SupervisorContents must terminate the groups it held, and destroying one
// must terminate its own, so no group outlives the object that started it.
TEST(Supervisor, DiscardedContentsTerminateTheirChildren) {
  pid_t first, second;
  {
    SupervisorContents contents(std::make_shared<LogBuffer>(), nullptr);
    contents.children.push_back(start_group("sleep 1000 & wait"));
    first = contents.children.back().pid();

    SupervisorContents other(std::make_shared<LogBuffer>(), nullptr);
    other.children.push_back(start_group("sleep 1000 & wait"));
    second = other.children.back().pid();
    contents = std::move(other);  // the first group is not simply dropped
    EXPECT_TRUE(testing::group_gone(first));
    EXPECT_FALSE(testing::group_gone(second));
  }
  EXPECT_TRUE(testing::group_gone(second));
}

// --- Launches (these use the fixed ports 5679 and 4000) -------------------

// A source home at root/glimmora-viriv whose programs are the recording fixture.
struct Home {
  TempDir root;
  fs::path home = root / "glimmora-viriv";
  fs::path backend = home / "backend";
  fs::path sidecar = root / "bin" / "glimmora-backend";
  fs::path npm_dir = root / "npm-bin";
  fs::path cloud = root / "cloud-server";

  // Creates the files the launch looks for: package.json for the backend and frontend plus the tsx
  // entry. The sidecar sits outside the home, npm_dir is later put on PATH, and cloud-server is
  // created only by cases that want a companion.
  Home() {
    write_file(backend / "package.json", "{}");
    write_file(backend / "node_modules" / "tsx" / "dist" / "cli.mjs", "");
    write_file(home / "frontend" / "package.json", "{}");
    fs::create_directories(npm_dir);
    fs::create_directories(root / "xdg");
  }
  void install(const fs::path& where) const {
    fs::create_directories(where.parent_path());
    // The recording fixture is copied over any earlier file, so every launch mode ends up running
    // it.
    fs::copy_file(RECORD_LAUNCH_FIXTURE, where, fs::copy_options::overwrite_existing);
  }
};

// One launch as the fixture recorded it, with env split at each entry's first '='.
struct Record {
  std::vector<std::string> argv;
  std::string cwd;
  pid_t pid = 0, pgid = 0;
  std::map<std::string, std::string> env;
  // Returns nullopt for an unset variable, so tests can tell an absent variable from an empty one.
  std::optional<std::string> var(const std::string& k) const {
    auto it = env.find(k);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  }
};

// Waits for the record file to appear and parses it. Returns nullopt if the file never appears.
std::optional<Record> read_record(const fs::path& file) {
  if (!wait_until([&] { return fs::exists(file); })) return std::nullopt;
  auto j = Json::parse(read_file(file));
  Record r;
  r.argv = j["argv"].get<std::vector<std::string>>();
  r.cwd = j["cwd"];
  r.pid = j["pid"];
  r.pgid = j["pgid"];
  for (auto& e : j["env"]) {
    std::string s = e;
    auto eq = s.find('=');
    r.env.emplace(s.substr(0, eq), s.substr(eq + 1));
  }
  return r;
}

struct LaunchCase {
  const char* name;
  bool runtime_node = false;
  bool index_js = false;
  bool sidecar = false;
  bool npm_through_which = false;
  bool cloud = false;
  std::optional<std::string> env_local;  // contents of cloud-server/.env.local
  std::optional<std::string> prompt_key;  // what the key source yields
  // false leaves prompt_key unset, so no key callback is installed and none may be called.
  bool key_source = true;
  BackendMode expect_mode;
  std::string expect_program;  // file name of the recorded program
  std::vector<std::string> expect_args;
};

// Each case lays out the files that decide the mode. A .runtime/node under backend gives
// BundledNode even when a sidecar is offered, a sidecar alone gives Sidecar, and otherwise npm on
// PATH gives NpmSource. The recorded launch is then checked for argv, cwd, group leadership and
// the environment each mode receives.
TEST(SupervisorLaunch, ModeTable) {
  const std::vector<LaunchCase> cases = {
      {.name = "private runtime wins over a sidecar; src/index.js",
       .runtime_node = true, .index_js = true, .sidecar = true, .prompt_key = std::string(64, 'a'),
       .expect_mode = BackendMode::BundledNode, .expect_program = "node",
       .expect_args = {"{backend}/node_modules/tsx/dist/cli.mjs", "src/index.js"}},
      {.name = "private runtime without src/index.js; no key source",
       .runtime_node = true, .key_source = false,
       .expect_mode = BackendMode::BundledNode, .expect_program = "node",
       .expect_args = {"{backend}/node_modules/tsx/dist/cli.mjs", "src/index.ts"}},
      {.name = "sidecar, key source gives none; companion without .env.local",
       .sidecar = true, .cloud = true,
       .expect_mode = BackendMode::Sidecar, .expect_program = "glimmora-backend", .expect_args = {}},
      {.name = "npm found through which; companion with .env.local",
       .npm_through_which = true, .cloud = true,
       .env_local = "export GREETING=\"hello world\"\nPORT=4100\n=skipped\nbroken line\nCRLF=yes\r\n",
       .prompt_key = std::string(64, 'b'),
       .expect_mode = BackendMode::NpmSource, .expect_program = "npm", .expect_args = {"start"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    if (c.runtime_node) h.install(h.backend / ".runtime" / "node");
    if (c.index_js) write_file(h.backend / "src" / "index.js", "");
    if (c.sidecar) h.install(h.sidecar);
    // npm is installed in every case, so only mode precedence decides whether it is used.
    h.install(h.npm_dir / "npm");
    if (c.cloud) fs::create_directories(h.cloud);
    if (c.env_local) write_file(h.cloud / ".env.local", *c.env_local);

    // The shell PATH has an empty entry and directories that launch_path must merge after its
    // fixed list.
    const std::string shell_path = h.npm_dir.string() + "::/usr/bin:/bin:/own/dir";
    ScopedEnv path("PATH", shell_path);
    ScopedEnv xdg("XDG_DATA_HOME", (h.root / "xdg").string());
    // These shell values let each check tell whether a mode overrides, drops or passes through the
    // shell's variable.
    ScopedEnv key("PROMPT_IP_CACHE_KEY", "from-the-shell");
    ScopedEnv color("FORCE_COLOR", "7");
    ScopedEnv db("DB_PATH", "/shell/db");
    ScopedEnv gh("GLIMMORA_HOME", "/shell/home");
    fs::create_directories(h.root / "run");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (h.root / "run").string());

    SupervisorContents contents(std::make_shared<LogBuffer>(), nullptr);
    // The run file lives under XDG_RUNTIME_DIR in the application's own directory.
    ASSERT_EQ(contents.run_file, h.root / "run" / std::string(paths::kAppIdentifier) / "children");
    int key_calls = 0;
    if (c.key_source)
      contents.prompt_key = [&] {
        ++key_calls;
        return c.prompt_key;
      };
    contents.npm_places = {};  // npm only through which (the stand-in is first on PATH)

    LogCapture logs;
    auto launched = spawn_servers(contents, h.home, c.sidecar ? std::optional(h.sidecar) : std::nullopt);
    ASSERT_TRUE(launched.has_value()) << launched.error().chain();
    EXPECT_EQ(contents.mode, c.expect_mode);
    // When installed, the key source is asked exactly once per launch.
    EXPECT_EQ(key_calls, c.key_source ? 1 : 0);
    ASSERT_EQ(contents.children.size(), c.cloud ? 2u : 1u);

    // The fixture names its record after its program and writes it in its working directory, the
    // backend directory.
    auto rec = read_record(h.backend / ("launch-" + c.expect_program + ".json"));
    ASSERT_TRUE(rec.has_value());
    std::vector<std::string> want_args;
    for (auto a : c.expect_args) {
      if (auto at = a.find("{backend}"); at != std::string::npos) a.replace(at, 9, h.backend.string());
      want_args.push_back(a);
    }
    ASSERT_FALSE(rec->argv.empty());
    // Only the arguments after argv[0] are compared.
    EXPECT_EQ(std::vector<std::string>(rec->argv.begin() + 1, rec->argv.end()), want_args);
    EXPECT_EQ(rec->cwd, h.backend.string());
    EXPECT_EQ(rec->pgid, rec->pid);  // leads its own group
    EXPECT_EQ(rec->pid, contents.children[0].pid());

    // Every child gets this PATH. Bundled mode also prepends .runtime so its private node is found
    // first.
    const std::string lp = launch_path(shell_path);
    const auto data = h.root / "xdg" / std::string(paths::kAppIdentifier) / "data";
    const bool bundled = c.expect_mode == BackendMode::BundledNode;
    const bool side = c.expect_mode == BackendMode::Sidecar;
    EXPECT_EQ(rec->var("PATH"), bundled ? (h.backend / ".runtime").string() + ":" + lp : lp);
    EXPECT_EQ(rec->var("NODE_ENV"), "production");
    EXPECT_EQ(rec->var("PORT"), "5679");
    // FORCE_COLOR passes through from the shell only in Sidecar mode; the other modes force 0.
    EXPECT_EQ(rec->var("FORCE_COLOR"), side ? "7" : "0");
    // Bundled mode points the database and storage at the data directory under XDG_DATA_HOME. The
    // other modes keep the shell's DB_PATH and set no storage path.
    EXPECT_EQ(rec->var("DB_PATH"), bundled ? (data / "pelago_viriv.db").string() : "/shell/db");
    EXPECT_EQ(rec->var("STORAGE_PATH"), bundled ? std::optional((data / "static").string()) : std::nullopt);
    EXPECT_EQ(rec->var("CLOUD_BASE_URL"),
              bundled ? std::optional<std::string>("https://api.cloud.brevaro.studio/v1") : std::nullopt);
    EXPECT_EQ(rec->var("AI_CLOUD_PROXY"), bundled ? std::optional<std::string>("1") : std::nullopt);
    EXPECT_EQ(rec->var("GLIMMORA_HOME"), side ? h.home.string() : "/shell/home");
    EXPECT_EQ(rec->var("PELAGO_HOME"), side ? std::optional(h.home.string()) : std::nullopt);
    EXPECT_EQ(rec->var("PROMPT_IP_CACHE_KEY"), c.prompt_key);  // never the shell's own value
    if (bundled) {
      // The static directory must exist as well as be named in the environment.
      EXPECT_TRUE(fs::is_directory(data / "static"));
    }

    if (bundled) {
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info,
                           "[backend] bundled-node mode: node=" + (h.backend / ".runtime" / "node").string() +
                               " cwd=" + h.backend.string() + " data=" + data.string()));
    }
    if (side) {
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info, "[backend] sidecar mode: " + h.sidecar.string()));
    }
    if (c.expect_mode == BackendMode::NpmSource) {
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info,
                           "[backend] npm-source mode, npm=" + (h.npm_dir / "npm").string()));
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info, "[backend] cwd: " + h.backend.string()));
    }
    // The backend port was checked before the launch, whatever the result of the check.
    EXPECT_TRUE(logs.contains("[backend] port 5679 "));

    if (c.cloud) {
      auto cloud = read_record(h.cloud / "launch-npm.json");
      ASSERT_TRUE(cloud.has_value());
      EXPECT_EQ(cloud->argv, (std::vector<std::string>{(h.npm_dir / "npm").string(), "start"}));
      EXPECT_EQ(cloud->cwd, h.cloud.string());
      EXPECT_EQ(cloud->pgid, cloud->pid);
      EXPECT_EQ(cloud->pid, contents.children[1].pid());
      EXPECT_EQ(cloud->var("PATH"), lp);
      EXPECT_EQ(cloud->var("NODE_ENV"), "production");
      EXPECT_EQ(cloud->var("FORCE_COLOR"), "0");
      EXPECT_EQ(cloud->var("PROMPT_IP_CACHE_KEY"), std::nullopt);  // the backend's secret stays with it
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info, "[cloud] cwd: " + h.cloud.string()));
      EXPECT_TRUE(logs.contains("[backend] port 4000 "));
      // The .env.local parser drops an export prefix and surrounding quotes, skips lines without a
      // key or '=', and strips a trailing CR. That leaves GREETING, PORT and CRLF, three
      // variables, and PORT 4100 replaces the default.
      if (c.env_local) {
        EXPECT_EQ(cloud->var("PORT"), "4100");
        EXPECT_EQ(cloud->var("GREETING"), "hello world");
        EXPECT_EQ(cloud->var("CRLF"), "yes");
        EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info, "[cloud] loaded 3 env vars from .env.local"));
      } else {
        // Without .env.local, the companion keeps port 4000 and a warning names the missing file.
        EXPECT_EQ(cloud->var("PORT"), "4000");
        EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::warn,
                             "[cloud] .env.local empty or unreadable at " + (h.cloud / ".env.local").string()));
      }
    } else {
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info,
                           "[cloud] no cloud-server sibling directory found — skipping"));
    }

    // Both output streams of every child reach the buffer under their tags.
    std::vector<std::string> want_lines = {"[backend] hello from " + c.expect_program,
                                           "[backend!] " + c.expect_program + ": ready, no error"};
    if (c.cloud) want_lines.push_back("[cloud] hello from npm");
    // Waits until both the stdout line, tagged [backend], and the stderr line, tagged [backend!],
    // reach the buffer, plus the companion's line when it runs.
    EXPECT_TRUE(wait_until([&] {
      auto all = contents.logs->last(200);
      for (auto& w : want_lines)
        if (std::find(all.begin(), all.end(), w) == all.end()) return false;
      return true;
    }));

    // Every started group is recorded for a later start's port clearing.
    std::vector<pid_t> pids;
    for (auto& ch : contents.children) pids.push_back(ch.pid());
    // Records are kept in start order, so the backend comes first and the companion second.
    auto records = read_run_file(*contents.run_file);
    ASSERT_EQ(records.size(), pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
      EXPECT_EQ(records[i].pid, pids[i]);
      EXPECT_EQ(records[i].name, i == 0 ? "backend" : "cloud");
    }
    kill_servers(contents);
    for (pid_t pid : pids) EXPECT_TRUE(testing::group_gone(pid));
    // kill_servers also forgets each group it ends, so the run file is empty afterwards.
    EXPECT_TRUE(read_run_file(*contents.run_file).empty());
  }
}

struct FailCase {
  const char* name;
  bool sidecar_not_executable;
  std::string expect_message;
  std::optional<std::string> expect_cause;
  BackendMode expect_mode;
};

// A failed launch still sets the mode it tried, starts nothing, and launches no companion even
// though cloud-server exists. In the second case no sidecar file exists, so the launch falls to
// npm source, and npm cannot be found.
TEST(SupervisorLaunch, FailureTable) {
  const std::vector<FailCase> cases = {
      {"sidecar that cannot be executed", true, "spawn sidecar backend failed",
       "spawn sidecar: Permission denied (os error 13)", BackendMode::Sidecar},
      {"no npm anywhere", false, "未找到 npm。请先 sudo apt install nodejs npm", std::nullopt, BackendMode::NpmSource},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    fs::create_directories(h.cloud);
    // The file is written without the execute bit, so spawning fails with EACCES, which becomes
    // the cause under the general message.
    if (c.sidecar_not_executable) write_file(h.sidecar, "#!/bin/sh\nexit 0\n");
    // PATH names a directory that does not exist, so the PATH fallback finds no npm.
    ScopedEnv path("PATH", (h.root / "nothing-here").string());
    SupervisorContents contents(std::make_shared<LogBuffer>(), nullptr);
    // Preset to a mode neither case expects, so the check shows that the attempt wrote its own
    // mode.
    contents.mode = BackendMode::BundledNode;  // the attempt overwrites it
    contents.npm_places = {};
    LogCapture logs;
    auto launched = spawn_servers(contents, h.home, std::optional(h.sidecar));
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().message, c.expect_message);
    if (c.expect_cause) {
      ASSERT_TRUE(launched.error().cause);
      EXPECT_EQ(launched.error().cause->message, *c.expect_cause);
    } else {
      EXPECT_FALSE(launched.error().cause);
    }
    EXPECT_EQ(contents.mode, c.expect_mode);
    EXPECT_TRUE(contents.children.empty());
    EXPECT_FALSE(logs.contains("[cloud]"));  // no companion after a failed launch
  }
}

// Something already listens on the backend's port. A leftover of an earlier
// run (recorded in the run file) is cleared and the launch goes on; any other
// program is left running and the launch fails naming it, for the launcher's
// error panel.
TEST(SupervisorLaunch, BackendPortHolderTable) {
  struct Case {
    const char* name;
    bool python;    // an unrelated python3 server; else the listener fixture
    bool recorded;  // the shell recorded it when an earlier run started it
    bool expect_launch;
  };
  const Case cases[] = {
      {"unrelated python3 server", true, false, false},
      {"recorded leftover of an earlier run", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    h.install(h.sidecar);
    fs::create_directories(h.root / "run");
    fs::create_directories(h.root / "elsewhere");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (h.root / "run").string());
    ScopedEnv xdg("XDG_DATA_HOME", (h.root / "xdg").string());

    std::optional<testing::PythonServer> python;
    std::optional<proc::Child> leftover;
    pid_t holder;
    if (c.python) {
      // The python server holds the fixed backend port from an unowned folder, and nothing records
      // it.
      python.emplace(kBackendPort, h.root / "elsewhere");
      holder = python->child.pid();
    } else {
      proc::SpawnOptions opts;
      opts.args = {std::to_string(kBackendPort), "polite"};
      opts.cwd = h.root / "elsewhere";
      opts.out = proc::Stdio::Pipe;
      opts.new_process_group = true;
      // The polite fixture on the backend port. The single read waits for its first output, so it
      // is listening before the launch begins.
      leftover = std::move(*proc::spawn(PORT_LISTENER_FIXTURE, opts));
      int fd = leftover->take_stdout();
      char buf[64];
      (void)::read(fd, buf, sizeof buf);
      ::close(fd);
      holder = leftover->pid();
    }

    std::vector<ChildExit> heard;
    SupervisorContents contents(std::make_shared<LogBuffer>(), nullptr);
    contents.on_exit = [&](const ChildExit& e) { heard.push_back(e); };
    // The record goes into the supervisor's own run file, which is where clear_port's owned list
    // comes from.
    if (c.recorded) record_child(*contents.run_file, holder, "backend");
    LogCapture logs;
    auto launched = spawn_servers(contents, h.home, h.sidecar);
    if (c.expect_launch) {
      ASSERT_TRUE(launched.has_value()) << launched.error().chain();
      EXPECT_EQ(contents.children.size(), 1u);
      EXPECT_TRUE(wait_until([&] {
        // try_wait reaps the fixture once SIGTERM ends it, so process_gone can see it disappear.
        leftover->try_wait();
        return testing::process_gone(holder);
      }));
      EXPECT_FALSE(contents.port_conflict);
      kill_servers(contents);
    } else {
      const std::string text =
          "port 5679 is in use by python3 (pid " + std::to_string(holder) + ")";
      ASSERT_FALSE(launched.has_value());
      EXPECT_EQ(launched.error().message, text);
      // The refusal text must reach every place a user sees it: port_conflict, the warn log, the
      // error tail as a [backend!] line, and the exit event's reason.
      EXPECT_EQ(contents.port_conflict, text);
      EXPECT_TRUE(contents.children.empty());
      EXPECT_FALSE(testing::process_gone(holder));  // not signalled
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::warn, "[backend] " + text));
      EXPECT_FALSE(logs.contains("occupied"));
      EXPECT_FALSE(logs.contains("[cloud]"));
      EXPECT_EQ(error_tail(recent_logs(contents)), std::vector<std::string>{"[backend!] " + text});
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(exit_event_payload(heard[0])["reason"], text);
    }
  }
}

// The shell is killed outright: its children get SIGTERM from the kernel
// (also when they were started from a thread that has ended since), and a
// well-behaved backend takes its own child with it.
TEST(SupervisorLaunch, ChildrenEndWithAKilledShell) {
  proc::become_subreaper();  // the orphans come to this test process to be reaped
  Home h;
  // This sidecar starts a background sleep, writes its pid to gc.pid in its working directory, and
  // on SIGTERM kills that sleep and exits.
  make_executable(h.sidecar,
                  "#!/bin/sh\nsleep 1000 & echo $! > gc.pid\ntrap 'kill $!; exit 0' TERM\nwait\n");
  fs::create_directories(h.root / "run");
  ScopedEnv runtime("XDG_RUNTIME_DIR", (h.root / "run").string());

  proc::SpawnOptions opts;
  opts.args = {h.home.string(), h.sidecar.string()};
  opts.out = proc::Stdio::Pipe;
  auto shell = proc::spawn(SHELL_STANDIN_FIXTURE, opts);
  ASSERT_TRUE(shell.has_value());
  int fd = shell->take_stdout();
  std::string line;
  // Reads one byte at a time, clearing each finished line, until a complete line starting with
  // "ready " is held. A short read ends the loop.
  for (char ch; !line.starts_with("ready ") || line.back() != '\n';) {  // after its log lines
    if (!line.empty() && line.back() == '\n') line.clear();
    if (::read(fd, &ch, 1) != 1) break;
    line += ch;
  }
  ASSERT_TRUE(line.starts_with("ready ")) << line;
  // The backend's pid follows the six characters of "ready ".
  const pid_t backend = std::stoi(line.substr(6));
  const pid_t grandchild = read_pid(h.backend / "gc.pid");
  ASSERT_GT(grandchild, 0);
  // The launching thread has ended; the backend still runs.
  EXPECT_FALSE(testing::process_gone(backend));

  ::kill(shell->pid(), SIGKILL);
  ASSERT_TRUE(shell->wait().has_value());
  ::close(fd);
  // Both the backend and its grandchild must end. That needs the SIGTERM the kernel sends when the
  // shell dies, and the sidecar's trap that kills its own child.
  EXPECT_TRUE(wait_until([&] { return testing::process_gone(backend) && testing::process_gone(grandchild); }));
}

// --- Commands ----------------------------------------------------------------

using glimmora::testing::MainQueue;

struct CommandFixture : ::testing::Test {
  StateRegistry state;
  TaskPool pool{2};
  MainQueue main;
  ShellContext ctx{state, pool, nullptr};
  bridge::Dispatcher dispatcher{pool, main.poster()};

  // Registers the backend commands before each test, so call can reach them by name.
  void SetUp() override { register_backend_commands(dispatcher, ctx); }

  // Dispatches a command with an empty object and drains the main queue until the reply callback
  // runs. If no reply was set, it returns the error "no reply".
  bridge::Reply call(const std::string& name) {
    std::optional<bridge::Reply> got;
    dispatcher.dispatch(name, Json::object(), [&](bridge::Reply r) { got = std::move(r); });
    main.drain_until([&] { return got.has_value(); });
    return got.value_or(std::unexpected(std::string("no reply")));
  }
};

// A restart through the command: the old group goes, a new one starts, and
// the buffer keeps the earlier run's lines ahead of the new run's.
TEST_F(CommandFixture, LogsErrorTailAndRestart) {
  Home h;
  // The sidecar prints one stdout line and one "Error" line on stderr, both tagged with its pid so
  // runs can be told apart, and exits on SIGTERM.
  make_executable(h.sidecar,
                  "#!/bin/sh\necho \"run $$ up\"\necho \"run $$ Error: sample\" >&2\ntrap 'exit 0' TERM\n"
                  "while :; do sleep 1; done\n");
  ScopedEnv xdg("XDG_DATA_HOME", (h.root / "xdg").string());

  auto logs = std::make_shared<LogBuffer>();
  SupervisorContents contents(logs, nullptr);
  ASSERT_TRUE(spawn_servers(contents, h.home, h.sidecar).has_value());
  const pid_t first = contents.children.at(0).pid();
  auto supervisor = std::make_shared<BackendSupervisor>(h.home, h.sidecar, std::move(contents));
  ASSERT_TRUE(state.manage(supervisor));

  const std::string first_up = "[backend] run " + std::to_string(first) + " up";
  const std::string first_err = "[backend!] run " + std::to_string(first) + " Error: sample";
  ASSERT_TRUE(wait_until([&] { return logs->size() >= 2; }));
  auto all = call("get_backend_logs").value().get<std::vector<std::string>>();
  // Compared as sets because the stdout and stderr lines may reach the buffer in either order.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), (std::set<std::string>{first_up, first_err}));
  // Only the stderr line appears in the error tail.
  EXPECT_EQ(call("get_backend_error_tail").value(), OrderedJson::array({first_err}));

  auto restarted = call("restart_servers");
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  EXPECT_TRUE(restarted->is_null());
  EXPECT_TRUE(testing::group_gone(first));
  pid_t second;
  {
    auto guard = supervisor->contents.lock();
    ASSERT_TRUE(guard.has_value());
    ASSERT_EQ((*guard)->children.size(), 1u);
    second = (*guard)->children[0].pid();
  }
  EXPECT_NE(second, first);
  const std::string second_up = "[backend] run " + std::to_string(second) + " up";
  ASSERT_TRUE(wait_until([&] {
    // Asking for kCapacity lines returns everything the buffer holds.
    auto now = logs->last(LogBuffer::kCapacity);
    return std::find(now.begin(), now.end(), second_up) != now.end();
  }));
  auto after = call("get_backend_logs").value().get<std::vector<std::string>>();
  // Gives a line's index, or the list's size when the line is missing, so a missing line compares
  // as coming last.
  auto at = [&](const std::string& line) { return std::find(after.begin(), after.end(), line) - after.begin(); };
  EXPECT_LT(at(first_up), at(second_up)) << ::testing::PrintToString(after);
  EXPECT_LT(at(first_err), at(second_up)) << ::testing::PrintToString(after);

  // A failing relaunch is the command's error; nothing is left running.
  fs::permissions(h.sidecar, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // Without the execute bit the relaunch fails with the spawn message as the command's error, yet
  // the running group is still ended first.
  auto failed = call("restart_servers");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "spawn sidecar backend failed");
  EXPECT_TRUE(testing::group_gone(second));

  // Once the lock is poisoned, every command and a direct restart_servers report the fixed
  // poisoned-lock message instead of reaching the contents.
  supervisor->contents.poison();
  for (const char* name : {"get_backend_logs", "get_backend_error_tail", "restart_servers"}) {
    auto r = call(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << name;
  }
  auto direct = restart_servers(*supervisor);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message, "poisoned lock: another task failed inside");
}

// With no child ever started, both log commands return empty JSON arrays, not null.
TEST_F(CommandFixture, EmptyLogsAreAnArray) {
  TempDir home;
  auto supervisor = std::make_shared<BackendSupervisor>(home.path(), std::nullopt,
                                                        SupervisorContents(std::make_shared<LogBuffer>(), nullptr));
  state.manage(supervisor);
  EXPECT_EQ(call("get_backend_logs").value(), OrderedJson::array());
  EXPECT_EQ(call("get_backend_error_tail").value(), OrderedJson::array());
}

}  // namespace
}  // namespace glimmora::backend
