/*
 * Starts, stops and restarts the backend's process groups and filters their captured output for
 * errors. spawn_servers clears the backend port, picks a launch mode, builds a plan and hands it
 * to start_child, which spawns the program, attaches the log readers and records the group in the
 * run file. kill_servers undoes this: it moves the list out of the contents, signals every group
 * and forgets each one in the run file. restart_servers runs both under one hold of the supervisor
 * lock. Destroying or move-assigning a SupervisorContents also runs kill_servers on the children
 * it still lists.
 */
#include "backend/supervisor.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_set>

#include "backend/cloud_companion.hpp"
#include "backend/data_dir.hpp"
#include "backend/output_reader.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

// Asked only when none of the fixed npm places holds a regular file.
constexpr std::string_view kWhichTool = "/usr/bin/which";
// One deadline shared by all groups, not one per group: after SIGTERM, later groups get only what
// is left of these 3 s, plus up to 2 s each after a SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(3);
constexpr auto kAfterKill = std::chrono::seconds(2);
// The cap is applied before repeats are removed, so error_tail can return fewer lines than this.
constexpr std::size_t kErrorTailLines = 30;

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Once the watch has seen the group empty, its id may be reused by someone
// else: from then on the group is never signalled.
void signal_group(SupervisedChild& child, int sig) {
  // A negative pid addresses the whole process group whose id is the child's pid.
  if (!child.watch().empty()) ::kill(-child.pid(), sig);
}

// The second wait's outcome is ignored: the group is logged as terminated whether or not SIGKILL
// emptied it within 2 s.
void finish_termination(SupervisedChild& child, std::chrono::steady_clock::time_point deadline) {
  auto& watch = child.watch();
  if (!watch.wait_empty_until(deadline)) {
    signal_group(child, SIGKILL);
    (void)watch.wait_empty_until(std::chrono::steady_clock::now() + kAfterKill);
  }
  log::info(log::kBackend, "[backend] terminated process group " + std::to_string(child.pid()));
}

}  // namespace

std::vector<fs::path> default_npm_places() { return {"/opt/homebrew/bin/npm", "/usr/local/bin/npm", "/usr/bin/npm"}; }

// The children are terminated and waited for here, so destroying the contents can take several
// seconds.
SupervisorContents::~SupervisorContents() {
  if (!children.empty()) kill_servers(*this);
}

SupervisorContents& SupervisorContents::operator=(SupervisorContents&& other) noexcept {
  if (this != &other) {
    // The current children are terminated first, so replacing the contents never leaves a running
    // group unlisted.
    if (!children.empty()) kill_servers(*this);
    children = std::move(other.children);
    // A moved-from vector is only valid, not necessarily empty; clearing it keeps the other
    // object's destructor from signalling groups it no longer owns.
    other.children.clear();
    logs = std::move(other.logs);
    mode = other.mode;
    prompt_key = std::move(other.prompt_key);
    on_exit = std::move(other.on_exit);
    on_launch = std::move(other.on_launch);
    run_file = std::move(other.run_file);
    port_conflict = std::move(other.port_conflict);
    npm_places = std::move(other.npm_places);
  }
  return *this;
}

// Fixed places win in order. The fallback trims surrounding whitespace from the lookup's output,
// e.g. "/usr/bin/npm\n" gives first 0 and last 11, a substring of length 12. Whitespace-only
// output or a failed run falls through to the error.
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

// Recorded groups come only from a configured run file; the home folder is always listed and the
// companion's folder only when cloud_dir resolves one.
OwnedProcesses owned_processes(const SupervisorContents& contents, const fs::path& home) {
  OwnedProcesses owned;
  if (contents.run_file) owned.recorded = read_run_file(*contents.run_file);
  owned.folders.push_back(home);
  if (auto dir = cloud_dir(home)) owned.folders.push_back(*dir);
  return owned;
}

// When the spawn fails, nothing is recorded and no readers exist. The returned child keeps its own
// copy of on_exit.
Result<SupervisedChild> start_child(SupervisorContents& contents, const LaunchPlan& plan, const std::string& name) {
  auto child = proc::spawn(plan.program, plan.spawn_options());
  if (!child) return fail(plan.creation_error + child.error().message);
  attach_readers(*child, name, contents.logs);
  if (contents.run_file) record_child(*contents.run_file, child->pid(), name);
  return SupervisedChild(std::move(*child), name, contents.on_exit);
}

Result<void> spawn_servers(SupervisorContents& contents, const fs::path& home, const std::optional<fs::path>& sidecar) {
  // The buffer is created on the first launch only and reused afterwards, so lines from earlier
  // runs stay visible.
  if (!contents.logs) contents.logs = std::make_shared<LogBuffer>();
  contents.port_conflict.reset();
  if (contents.on_launch) contents.on_launch();
  // Members of the groups started here whose parent dies come to the shell.
  proc::become_subreaper();

  if (auto cleared = clear_port(kBackendPort, owned_processes(contents, home)); !cleared) {
    const auto& text = cleared.error().message;
    // Only a port held by another program ends the launch. It is tagged "[backend!]" in the buffer
    // so error_tail keeps it, and reported through on_exit with both codes 0. Other clearing
    // errors are only logged.
    if (cleared.error().in_use) {
      log::warn(log::kBackend, "[backend] " + text);
      contents.logs->push("[backend!] " + text);  // the launcher's error tail shows it
      contents.port_conflict = text;
      if (contents.on_exit) contents.on_exit(ChildExit{"backend", 0, 0, text});
      return fail(text);
    }
    log::warn(log::kBackend, "[backend] clear_port(" + std::to_string(kBackendPort) + ") non-fatal: " + text);
  }

  BackendInputs in;
  in.home = home;
  const fs::path cwd = home / "backend";
  // The bundled runtime under home/backend/.runtime/node takes precedence over a sidecar, which
  // takes precedence over npm. The mode is stored before the npm lookup, so a failed lookup still
  // leaves NpmSource recorded.
  if (is_file(cwd / ".runtime" / "node")) {
    contents.mode = in.mode = BackendMode::BundledNode;
    in.data_dir = prepare_data_dir();
    std::error_code ec;
    // Any error while checking counts as absent.
    in.index_js = fs::exists(cwd / "src" / "index.js", ec);
  } else if (sidecar && is_file(*sidecar)) {
    contents.mode = in.mode = BackendMode::Sidecar;
    in.sidecar = *sidecar;
  } else {
    contents.mode = in.mode = BackendMode::NpmSource;
    auto npm = find_npm(contents.npm_places);
    if (!npm) return std::unexpected(npm.error());
    in.npm = *npm;
  }
  // The key is asked once per launch; without a source, in.prompt_key keeps its default.
  if (contents.prompt_key) in.prompt_key = contents.prompt_key();
  in.shell_env = proc::Environment::inherit();

  const LaunchPlan plan = backend_plan(in);
  for (const auto& line : plan.log_lines) log::info(log::kBackend, line);
  auto child = start_child(contents, plan, "backend");
  // A failed start leaves the children list empty and starts no companion.
  if (!child) return fail(plan.outer_error, child.error());
  contents.children.push_back(std::move(*child));

  // The backend is already in the list, so the companion lands after it.
  spawn_cloud_companion(contents, home);
  return {};
}

void kill_servers(SupervisorContents& contents) {
  // The list is moved out first, so the contents already read as empty while the groups are still
  // being waited for.
  auto children = std::move(contents.children);
  contents.children.clear();
  // Each watch is told to expect its exit before any signal goes out, so these ends are not
  // reported as unrequested exits.
  for (auto& child : children) child.watch().expect_exit();
  // Every group is asked at once, so well-behaved children end together.
  for (auto& child : children) signal_group(child, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
  for (auto& child : children) {
    finish_termination(child, deadline);
    if (contents.run_file) forget_child(*contents.run_file, child.pid());
  }
}

Result<void> restart_servers(BackendSupervisor& supervisor) {
  auto guard = supervisor.contents.lock();
  // A poisoned lock is reported as an error; a closing application answers success and launches
  // nothing.
  if (!guard) return fail(std::string(kPoisonedLockText));
  if ((*guard)->closing) return {};
  kill_servers(**guard);
  return spawn_servers(**guard, supervisor.home, supervisor.sidecar);
}

std::vector<std::string> recent_logs(const SupervisorContents& contents, std::size_t n) {
  if (!contents.logs) return {};
  return contents.logs->last(n);
}

// Only ASCII A–Z is lowered; "[backend!]" is matched case-sensitively on the original line. For
// example, "Error: x", "ok", "ERROR: x", "Error: x" keeps three lines and returns "Error: x",
// "ERROR: x".
std::vector<std::string> error_tail(const std::vector<std::string>& lines) {
  std::vector<const std::string*> kept;
  for (const auto& line : lines) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (line.find("[backend!]") != std::string::npos || lower.find("error") != std::string::npos) kept.push_back(&line);
  }
  std::size_t from = kept.size() > kErrorTailLines ? kept.size() - kErrorTailLines : 0;
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = from; i < kept.size(); ++i)
    if (seen.insert(*kept[i]).second) out.push_back(*kept[i]);
  return out;
}

}  // namespace glimmora::backend
