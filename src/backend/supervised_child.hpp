#pragma once
// A supervised child: the leader of a process group the shell started (the
// backend or the companion) and a watch that reaps every member of that group
// as it ends. The shell is the subreaper of its descendants, so members whose
// parent died come to it and are reaped at once; when the group has no member
// left the watch says so, which is what termination waits for. A leader that
// ends while nobody asked it to is reported.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/process.hpp"

namespace glimmora::backend {

// A supervised child that ended on its own: its name ("backend", "cloud") and
// raw wait status; or a backend that could not start because another program
// holds its port (reason set, no pid).
struct ChildExit {
  std::string name;
  pid_t pid = 0;
  int status = 0;
  std::optional<std::string> reason;
};
using ExitListener = std::function<void(const ChildExit&)>;

// The page event for a child that ended on its own, or for a backend launch
// that cannot happen because another program holds its port; payload:
// {"name", "pid", "code" (exit status or null), "signal" (or null), "reason"
// (the port text, else null)}.
inline constexpr std::string_view kExitedEvent = "backend://exited";
OrderedJson exit_event_payload(const ChildExit& exit);

// "3" for an exit with status 3, "signal 9" for a process ended by a signal.
std::string exit_status_text(int wait_status);

class GroupWatch {
 public:
  // Starts watching the group led by `leader` (its process-group id).
  static std::shared_ptr<GroupWatch> start(pid_t leader, std::string name, ExitListener on_exit);

  // From now on the leader's end is expected: no report.
  void expect_exit();
  // Waits until no member of the group is left, or the deadline passes.
  bool wait_empty_until(std::chrono::steady_clock::time_point deadline);
  bool empty();
  // Set once the leader has been reaped.
  std::optional<int> leader_status();

 private:
  GroupWatch(pid_t leader, std::string name, ExitListener on_exit)
      : leader_(leader), name_(std::move(name)), on_exit_(std::move(on_exit)) {}
  void run();
  enum class Step { Reaped, Nothing, Empty };
  // One reaping step; Empty once no member of the group is the shell's child.
  Step reap(bool block);

  const pid_t leader_;
  const std::string name_;
  ExitListener on_exit_;
  bool threaded_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool empty_ = false;
  bool expected_ = false;
  std::optional<int> leader_status_;
};

class SupervisedChild {
 public:
  // Pipes are expected to have been handed to their readers already.
  SupervisedChild(proc::Child child, std::string name = "backend", ExitListener on_exit = nullptr)
      : child_(std::move(child)), watch_(GroupWatch::start(child_.pid(), std::move(name), std::move(on_exit))) {}

  pid_t pid() const { return child_.pid(); }
  GroupWatch& watch() { return *watch_; }

 private:
  proc::Child child_;  // never waited through: the watch reaps it
  std::shared_ptr<GroupWatch> watch_;
};

}  // namespace glimmora::backend
