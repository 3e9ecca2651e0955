#pragma once
// Supervision of the local backend and the cloud companion: the record kept in
// the shell's shared state, the launch and termination sequences and the
// restart that combines them under one hold of the supervisor lock.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/launch_plan.hpp"
#include "backend/log_buffer.hpp"
#include "backend/port_clearing.hpp"
#include "backend/supervised_child.hpp"
#include "core/error.hpp"
#include "core/poison_mutex.hpp"
#include "core/process.hpp"

namespace glimmora::backend {

namespace fs = std::filesystem;

// Asked just before each launch for the backend's prompt-IP cache key; gives
// none when no key can be had (the variable is then removed).
using PromptKeySource = std::function<std::optional<std::string>()>;

// Where find_npm looks before asking "/usr/bin/which", in order.
std::vector<fs::path> default_npm_places();  // /opt/homebrew/bin/npm, /usr/local/bin/npm, /usr/bin/npm

// Under the supervisor lock: the running children (backend first, companion
// second), the shared log buffer and the mode of the last launch attempt.
struct SupervisorContents {
  std::vector<SupervisedChild> children;
  std::shared_ptr<LogBuffer> logs;
  BackendMode mode = BackendMode::NpmSource;
  PromptKeySource prompt_key;
  // Told (on a watch thread) when a child ends without being asked to.
  ExitListener on_exit;
  // Told as each launch begins: an earlier exit no longer describes the backend.
  std::function<void()> on_launch;
  // Where started groups are recorded for a later start's port clearing.
  std::optional<fs::path> run_file = default_run_file();
  // Set when the last launch failed because another program holds the
  // backend's port: the text names it.
  std::optional<std::string> port_conflict;
  // Set once the application is exiting: a restart that was waiting for the
  // lock must not start the servers again behind the shutdown.
  bool closing = false;
  // The fixed places find_npm tries for launches from these contents (a test
  // can point them at a stand-in npm).
  std::vector<fs::path> npm_places = default_npm_places();

  SupervisorContents() = default;
  SupervisorContents(std::shared_ptr<LogBuffer> buffer, PromptKeySource key)
      : logs(std::move(buffer)), prompt_key(std::move(key)) {}
  SupervisorContents(SupervisorContents&&) = default;
  // Terminates the children this object still lists before taking the others.
  SupervisorContents& operator=(SupervisorContents&& other) noexcept;
  // Discarding the contents terminates every child group they still list.
  ~SupervisorContents();
};

// Registered once in the shared state after the first successful launch.
struct BackendSupervisor {
  // What commands served before set-up registered the supervisor answer.
  static constexpr std::string_view kNotRegisteredText = "backend supervisor not registered";

  fs::path home;
  std::optional<fs::path> sidecar;
  PoisonMutex<SupervisorContents> contents;

  BackendSupervisor(fs::path h, std::optional<fs::path> s, SupervisorContents c)
      : home(std::move(h)), sidecar(std::move(s)), contents(std::move(c)) {}
};

// Clears the port, chooses the mode, starts the backend (and the companion).
// Runs under the supervisor lock. Error: outer message with its cause.
Result<void> spawn_servers(SupervisorContents& contents, const fs::path& home, const std::optional<fs::path>& sidecar);

// Empties the child list, terminating each child's process group: SIGTERM to
// every group at once, then, per group in list order, up to 3 s until the
// group has no member left, SIGKILL for what remains. Never fails.
void kill_servers(SupervisorContents& contents);

// kill_servers then spawn_servers under one hold of the lock, reusing the
// stored home and sidecar; for the command and the menu item alike. The error
// is the launch error (its message the outermost text), or the poisoned-lock
// text.
Result<void> restart_servers(BackendSupervisor& supervisor);

// The last `n` captured lines, oldest first. Called with the supervisor lock
// held (the contents are reached through it); takes the LogBuffer lock after
// it, the order every caller keeps.
std::vector<std::string> recent_logs(const SupervisorContents& contents, std::size_t n = 200);

// Of the given lines (oldest first): those with "[backend!]" or "error" in
// any case, the last 30 of them, repeats removed (first kept), order kept.
std::vector<std::string> error_tail(const std::vector<std::string>& lines);

// The npm executable, or "未找到 npm。请先 sudo apt install nodejs npm".
Result<fs::path> find_npm(const std::vector<fs::path>& places);

// What port clearing may signal for launches from these contents: the
// recorded groups, the source home and the companion's folder.
OwnedProcesses owned_processes(const SupervisorContents& contents, const fs::path& home);

// Starts a planned child with its readers and records it; error: the plan's
// creation error with the system's text.
Result<SupervisedChild> start_child(SupervisorContents& contents, const LaunchPlan& plan, const std::string& name);

}  // namespace glimmora::backend
