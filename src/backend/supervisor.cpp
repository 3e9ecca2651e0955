#include "backend/supervisor.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unordered_set>

#include "backend/cloud_companion.hpp"
#include "backend/data_dir.hpp"
#include "backend/output_reader.hpp"
#include "backend/port_clearing.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

constexpr std::string_view kWhichTool = "/usr/bin/which";
constexpr auto kTermGrace = std::chrono::seconds(3);
constexpr auto kGroupPoll = std::chrono::milliseconds(100);
constexpr std::size_t kErrorTailLines = 30;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string shell_path_variable() {
  const char* v = std::getenv("PATH");
  if (!v || !utf8::valid(v)) return {};
  return v;
}

// A kill run counts only when the tool started and exited with status 0.
bool kill_succeeds(const std::vector<std::string>& args) {
  auto st = proc::run_quiet(fs::path(kKillTool), args);
  return st && proc::exited_successfully(*st);
}

void terminate_group(proc::Child& child) {
  const pid_t pid = child.pid();
  const std::string group = "-" + std::to_string(pid);
  (void)kill_succeeds({"-TERM", "--", group});

  const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    child.try_wait();  // a zombie leader would keep the group "alive"
    if (!kill_succeeds({"-0", "--", group})) break;
    std::this_thread::sleep_for(kGroupPoll);
  }
  if (kill_succeeds({"-0", "--", group})) (void)kill_succeeds({"-KILL", "--", group});

  // Once reaped, the pid may already belong to someone else: signal only a
  // child that has not been waited for.
  if (!child.try_wait()) {
    ::kill(pid, SIGKILL);
    (void)child.wait();
  }
  log::info(log::kBackend, "[backend] terminated process group " + std::to_string(pid));
}

proc::SpawnOptions backend_options(const fs::path& cwd, proc::Environment env, std::vector<std::string> args) {
  proc::SpawnOptions opts;
  opts.args = std::move(args);
  opts.cwd = cwd;
  opts.env = std::move(env);
  opts.in = proc::Stdio::Null;
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Pipe;
  opts.new_process_group = true;
  return opts;
}

// Asked just before the launch; the shell's own value never reaches the child.
void apply_prompt_key(SupervisorContents& contents, proc::Environment& env) {
  std::optional<std::string> key;
  if (contents.prompt_key) key = contents.prompt_key();
  if (key) {
    env.set("PROMPT_IP_CACHE_KEY", *key);
  } else {
    env.remove("PROMPT_IP_CACHE_KEY");
  }
}

struct Launch {
  fs::path program;
  proc::SpawnOptions options;
  std::string creation_error;  // inner message
  std::string outer_error;
};

}  // namespace

std::string_view mode_name(BackendMode mode) {
  switch (mode) {
    case BackendMode::Sidecar:
      return "Sidecar";
    case BackendMode::BundledNode:
      return "BundledNode";
    case BackendMode::NpmSource:
      return "NpmSource";
  }
  return "NpmSource";
}

std::vector<fs::path> default_npm_places() { return {"/opt/homebrew/bin/npm", "/usr/local/bin/npm", "/usr/bin/npm"}; }

SupervisorContents::~SupervisorContents() {
  if (!children.empty()) kill_servers(*this);
}

SupervisorContents& SupervisorContents::operator=(SupervisorContents&& other) {
  if (this != &other) {
    if (!children.empty()) kill_servers(*this);
    children = std::move(other.children);
    other.children.clear();
    logs = std::move(other.logs);
    mode = other.mode;
    prompt_key = std::move(other.prompt_key);
    npm_places = std::move(other.npm_places);
  }
  return *this;
}

std::string launch_path(std::string_view shell_path) {
  std::vector<std::string> dirs = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/bin",
                                   "/bin",              "/usr/sbin",          "/sbin"};
  std::size_t start = 0;
  while (start <= shell_path.size()) {
    std::size_t colon = shell_path.find(':', start);
    std::size_t end = colon == std::string_view::npos ? shell_path.size() : colon;
    std::string piece(shell_path.substr(start, end - start));
    if (!piece.empty() && std::find(dirs.begin(), dirs.end(), piece) == dirs.end()) dirs.push_back(piece);
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) out += ':';
    out += dirs[i];
  }
  return out;
}

Result<fs::path> find_npm(const std::vector<fs::path>& places) {
  for (const auto& p : places)
    if (is_file(p)) return p;
  if (auto which = proc::run_capture(fs::path(kWhichTool), {"npm"}); which && which->success()) {
    std::string text = utf8::lossy(which->out);
    auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string::npos) {
      auto last = text.find_last_not_of(" \t\r\n\v\f");
      return fs::path(text.substr(first, last - first + 1));
    }
  }
  return fail("未找到 npm。请先 sudo apt install nodejs npm");
}


Result<void> spawn_servers(SupervisorContents& contents, const fs::path& home, const std::optional<fs::path>& sidecar) {
  if (!contents.logs) contents.logs = std::make_shared<LogBuffer>();
  const std::string path = launch_path(shell_path_variable());

  if (auto cleared = clear_port(kBackendPort); !cleared)
    log::warn(log::kBackend,
              "[backend] clear_port(" + std::to_string(kBackendPort) + ") non-fatal: " + cleared.error().message);

  const fs::path cwd = home / "backend";
  const fs::path runtime = cwd / ".runtime";
  const fs::path node = runtime / "node";
  const std::string port = std::to_string(kBackendPort);
  auto env = proc::Environment::inherit();
  Launch launch;

  if (is_file(node)) {
    contents.mode = BackendMode::BundledNode;
    const fs::path data = prepare_data_dir();
    std::error_code ec;
    const char* entry = fs::exists(cwd / "src" / "index.js", ec) ? "src/index.js" : "src/index.ts";
    env.set("PATH", runtime.string() + ":" + path);
    env.set("NODE_ENV", "production");
    env.set("PORT", port);
    env.set("FORCE_COLOR", "0");
    env.set("DB_PATH", (data / kDatabaseName).string());
    env.set("STORAGE_PATH", (data / kStorageName).string());
    env.set("CLOUD_BASE_URL", std::string(kCloudBaseUrl));
    env.set("AI_CLOUD_PROXY", "1");
    apply_prompt_key(contents, env);
    log::info(log::kBackend, "[backend] bundled-node mode: node=" + node.string() + " cwd=" + cwd.string() +
                                 " data=" + data.string());
    launch = {node,
              backend_options(cwd, std::move(env), {(cwd / "node_modules" / "tsx" / "dist" / "cli.mjs").string(), entry}),
              "spawn bundled node: ", "spawn bundled-node backend failed"};
  } else if (sidecar && is_file(*sidecar)) {
    contents.mode = BackendMode::Sidecar;
    env.set("PATH", path);
    env.set("NODE_ENV", "production");
    env.set("PORT", port);
    env.set("GLIMMORA_HOME", home.string());
    env.set("PELAGO_HOME", home.string());
    apply_prompt_key(contents, env);
    log::info(log::kBackend, "[backend] sidecar mode: " + sidecar->string());
    launch = {*sidecar, backend_options(cwd, std::move(env), {}), "spawn sidecar: ", "spawn sidecar backend failed"};
  } else {
    contents.mode = BackendMode::NpmSource;
    auto npm = find_npm(contents.npm_places);
    if (!npm) return std::unexpected(npm.error());
    env.set("PATH", path);
    env.set("NODE_ENV", "production");
    env.set("PORT", port);
    env.set("FORCE_COLOR", "0");
    apply_prompt_key(contents, env);
    log::info(log::kBackend, "[backend] npm-source mode, npm=" + npm->string());
    log::info(log::kBackend, "[backend] cwd: " + cwd.string());
    launch = {*npm, backend_options(cwd, std::move(env), {"start"}), "spawn npm start: ", "spawn npm backend failed"};
  }

  auto child = proc::spawn(launch.program, launch.options);
  if (!child) return fail(launch.outer_error, Error(launch.creation_error + child.error().message));
  attach_readers(*child, "backend", contents.logs);
  contents.children.push_back(std::move(*child));

  spawn_cloud_companion(contents, home, path);
  return {};
}

void kill_servers(SupervisorContents& contents) {
  auto children = std::move(contents.children);
  contents.children.clear();
  for (auto& child : children) terminate_group(child);
}

Result<void> restart_servers(BackendSupervisor& supervisor) {
  auto guard = supervisor.contents.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  if ((*guard)->closing) return {};
  kill_servers(**guard);
  return spawn_servers(**guard, supervisor.home, supervisor.sidecar);
}

std::vector<std::string> recent_logs(const SupervisorContents& contents, std::size_t n) {
  if (!contents.logs) return {};
  return contents.logs->last(n);
}

std::vector<std::string> error_tail(const std::vector<std::string>& lines) {
  std::vector<const std::string*> kept;
  for (const auto& line : lines) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (line.find("[backend!]") != std::string::npos || lower.find("error") != std::string::npos)
      kept.push_back(&line);
  }
  std::size_t from = kept.size() > kErrorTailLines ? kept.size() - kErrorTailLines : 0;
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = from; i < kept.size(); ++i)
    if (seen.insert(*kept[i]).second) out.push_back(*kept[i]);
  return out;
}

}  // namespace glimmora::backend
