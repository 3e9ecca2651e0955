/*
 * Watches the process groups the shell started, reaping every member with waitid on the group id,
 * and turns the leader's wait status into text and a page event payload. Each GroupWatch normally
 * has a detached thread that blocks in reap until no member of the group is the shell's child.
 * When that thread cannot start, wait_empty_until does the reaping itself by polling. The mutex
 * guards empty_, expected_ and leader_status_, and the condition variable wakes waiters when the
 * group empties or the leader is reaped.
 */
#include "backend/supervised_child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace glimmora::backend {
namespace {

// Used only when no watch thread exists.
constexpr auto kUnthreadedPoll = std::chrono::milliseconds(10);

// Rebuilds the classic wait status from waitid's siginfo so the W macros apply: exit code 3 gives
// 3<<8 = 768, a core dump on signal 11 gives 11|0x80 = 139, and death by signal 9 gives 9.
int wait_status_of(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return (info.si_status & 0xff) << 8;
    case CLD_DUMPED:
      return (info.si_status & 0x7f) | 0x80;
    default:
      return info.si_status & 0x7f;
  }
}

}  // namespace

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return std::to_string(wait_status);
}

OrderedJson exit_event_payload(const ChildExit& exit) {
  // A set reason marks a launch refused for the port, so pid, code and signal stay null;
  // otherwise, for example, status 768 yields code 3 and signal null.
  const bool ended = !exit.reason;
  OrderedJson p = OrderedJson::object();
  p["name"] = exit.name;
  p["pid"] = ended ? OrderedJson(exit.pid) : OrderedJson(nullptr);
  p["code"] = ended && WIFEXITED(exit.status) ? OrderedJson(WEXITSTATUS(exit.status)) : OrderedJson(nullptr);
  p["signal"] = ended && WIFSIGNALED(exit.status) ? OrderedJson(WTERMSIG(exit.status)) : OrderedJson(nullptr);
  p["reason"] = exit.reason ? OrderedJson(*exit.reason) : OrderedJson(nullptr);
  return p;
}

std::shared_ptr<GroupWatch> GroupWatch::start(pid_t leader, std::string name, ExitListener on_exit) {
  proc::become_subreaper();  // members whose parent dies must come here to be reaped
  std::shared_ptr<GroupWatch> watch(new GroupWatch(leader, std::move(name), std::move(on_exit)));
  // A non-positive pid names no child group, so the watch is created already empty and no thread
  // starts.
  if (leader <= 0) {
    watch->empty_ = true;
    return watch;
  }
  try {
    // The thread holds its own shared_ptr, so the watch lives until the group is empty even after
    // every other owner lets go.
    std::thread([watch] { watch->run(); }).detach();
    watch->threaded_ = true;
  } catch (const std::system_error& e) {
    // Reaped by whoever waits on it instead (wait_empty_until polls).
    log::warn(log::kBackend, "[backend] no watch for process group " + std::to_string(leader) + ": " + e.what());
  }
  return watch;
}

GroupWatch::Step GroupWatch::reap(bool block) {
  siginfo_t info{};
  int flags = WEXITED | (block ? 0 : WNOHANG);
  // P_PGID reaps any ended child in the leader's group, including orphans adopted through the
  // subreaper; blocking mode waits for the next one.
  if (::waitid(P_PGID, static_cast<id_t>(leader_), &info, flags) != 0) {
    // An interrupted wait counts as progress so the caller simply loops and waits again.
    if (errno == EINTR) return Step::Reaped;
    std::lock_guard lock(mutex_);
    empty_ = true;  // ECHILD: no member of the group is the shell's child any more
    changed_.notify_all();
    return Step::Empty;
  }
  if (info.si_pid == 0) return Step::Nothing;  // WNOHANG: nothing ended yet
  // Members other than the leader are reaped silently.
  if (info.si_pid != leader_) return Step::Reaped;
  const int status = wait_status_of(info);
  bool report;
  {
    std::lock_guard lock(mutex_);
    leader_status_ = status;
    // Deciding under the lock makes an expect_exit call land either before this check or after the
    // report; the listener runs outside the lock so it can call back into the watch.
    report = !expected_;
    changed_.notify_all();
  }
  if (report) {
    log::info(log::kBackend, "[" + name_ + "] exited with status " + exit_status_text(status));
    if (on_exit_) on_exit_(ChildExit{name_, leader_, status, std::nullopt});
  }
  return Step::Reaped;
}

void GroupWatch::run() {
  while (reap(true) != Step::Empty) {
  }
}

void GroupWatch::expect_exit() {
  std::lock_guard lock(mutex_);
  expected_ = true;
}

bool GroupWatch::wait_empty_until(std::chrono::steady_clock::time_point deadline) {
  if (empty()) return true;
  // Without a thread, this caller drains every ended member without blocking, then checks the
  // deadline and sleeps 10 ms before trying again.
  if (!threaded_) {
    for (;;) {
      Step step;
      while ((step = reap(false)) == Step::Reaped) {
      }
      if (step == Step::Empty) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kUnthreadedPoll);
    }
  }
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups; false means members remained when the deadline passed.
  return changed_.wait_until(lock, deadline, [&] { return empty_; });
}

bool GroupWatch::empty() {
  std::lock_guard lock(mutex_);
  return empty_;
}

std::optional<int> GroupWatch::leader_status() {
  std::lock_guard lock(mutex_);
  return leader_status_;
}

}  // namespace glimmora::backend
