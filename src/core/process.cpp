/*
 * Starts child processes on Linux and collects their output and exit status. spawn builds argv and
 * the environment as owned strings. When the child must die with the shell, it hands fork_exec to
 * one long-lived thread; otherwise it uses posix_spawn. Both paths give the child only its three
 * standard streams. A Child owns its pid and the parent's pipe ends, and caches the wait status
 * once reaped. run_capture, run_quiet and spawn_detached wrap spawn, and the /proc readers report
 * facts about other processes.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace glimmora::proc {

std::string os_error_text(int err) {
  // strerror may write into one buffer shared by every thread; GNU strerror_r
  // returns the table's text or one written into ours.
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf)) + " (os error " + std::to_string(err) + ")";
}

Environment Environment::inherit() {
  Environment env;
  // Entries without '=' or with an empty name are skipped; the value keeps everything after the
  // first '=', so "A=b=c" gives name A and value "b=c".
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    env.vars_.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

Environment Environment::from(std::vector<std::pair<std::string, std::string>> vars) {
  Environment env;
  env.vars_ = std::move(vars);
  return env;
}

// Linear search that returns the first match; duplicate names copied from environ stay, and only
// the first is seen.
std::optional<std::string> Environment::get(const std::string& name) const {
  for (const auto& [k, v] : vars_)
    if (k == name) return v;
  return std::nullopt;
}

// Replaces the first entry with that name in place, or appends at the end, so entries() keeps the
// existing order.
void Environment::set(std::string name, std::string value) {
  for (auto& [k, v] : vars_)
    if (k == name) {
      v = std::move(value);
      return;
    }
  vars_.emplace_back(std::move(name), std::move(value));
}

// Removes every entry with that name, duplicates included.
void Environment::remove(const std::string& name) {
  std::erase_if(vars_, [&](const auto& kv) { return kv.first == name; });
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
  return out;
}

// The moved-from Child gets pid -1, so its try_wait and wait treat it as having no process.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_fd_(std::move(o.out_fd_)),
      err_fd_(std::move(o.err_fd_)),
      status_(o.status_) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    out_fd_ = std::move(o.out_fd_);
    err_fd_ = std::move(o.err_fd_);
    status_ = o.status_;
  }
  return *this;
}

// Non-blocking reap: returns true once the status is known or there is no process. ECHILD means
// another waiter took the child; that case is recorded as status 0, a clean exit.
bool Child::try_wait() {
  if (status_) return true;
  if (pid_ <= 0) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    status_ = 0;  // reaped elsewhere
    return true;
  }
  return false;
}

// Blocks until the child ends, retrying on EINTR; the status is cached, so a second call skips
// waitpid.
Result<int> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child process");
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
  status_ = st;
  return st;
}

namespace {

// A pipe whose ends close themselves; both close-on-exec.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of exec'd programs; a child gets its end only through dup2,
    // whose copy lacks the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// Runs jobs on one thread that lives as long as the process. A parent-death
// signal fires when the thread that forked the child ends, not the process:
// children forked by the set-up thread or a pool worker would otherwise get
// it when that thread finishes.
class ForkThread {
 public:
  static ForkThread& instance() {
    static ForkThread* t = new ForkThread;  // never destroyed: detached readers may still spawn at exit
    return *t;
  }
  // Blocks the caller until the loop thread has run the job; an exception thrown by the job is
  // stored in the task and rethrown by get.
  Result<Child> run(std::function<Result<Child>()> job) {
    std::packaged_task<Result<Child>()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  ForkThread() {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    for (;;) {
      std::packaged_task<Result<Child>()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Jobs run one at a time in arrival order on this single thread, so forks never overlap.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<Result<Child>()>> jobs_;
};

// In the forked child only async-signal-safe calls: report errno through the
// pipe and end.
[[noreturn]] void child_fail(int report_fd) {
  // errno is saved before write can change it; the parent reads exactly these bytes as the failure
  // reason.
  int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// The descriptor a standard stream of the child is given, opened in the
// parent; a pipe's reading end goes to `read_end`. None for Inherit.
Result<UniqueFd> stream_for(Stdio how, bool input, UniqueFd& read_end) {
  switch (how) {
    case Stdio::Inherit:
      return UniqueFd();
    case Stdio::Null: {
      UniqueFd fd(::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (!fd) return fail(os_error_text(errno));
      return fd;
    }
    case Stdio::Pipe: {
      Pipe pipe;
      if (!pipe.open()) return fail(os_error_text(errno));
      // The parent keeps the reading end; the writing end goes to the child and is closed in the
      // parent after the start.
      read_end = std::move(pipe.read);
      return std::move(pipe.write);
    }
  }
  return UniqueFd();
}

// fork + exec for children that must die with the shell. Everything the child
// needs is prepared before the fork.
Result<Child> fork_exec(const fs::path& program, const SpawnOptions& options, char** argv, char** envp) {
  UniqueFd out_read, err_read, unused;
  UniqueFd streams[3];
  // A piped standard input becomes /dev/null, since a Child is built with only output and error
  // ends; `unused` receives nothing.
  streams[0] = TRY(stream_for(options.in == Stdio::Pipe ? Stdio::Null : options.in, true, unused));
  streams[1] = TRY(stream_for(options.out, false, out_read));
  streams[2] = TRY(stream_for(options.err, false, err_read));
  Pipe report;
  // The report pipe's write end is close-on-exec: a successful exec closes it and the parent sees
  // end of file, while a failure before exec sends errno through it.
  if (!report.open()) return fail(os_error_text(errno));

  // Raw descriptors and flags are taken before the fork, so the child only reads plain values.
  const int std_fds[3] = {streams[0].get(), streams[1].get(), streams[2].get()};
  const int report_fd = report.write.get();
  const pid_t parent = ::getpid();
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
  const bool new_group = options.new_process_group;
  pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    if (new_group && ::setpgid(0, 0) != 0) child_fail(report_fd);
    // The kernel sends this SIGTERM when the forking thread ends, which is why only ForkThread's
    // permanent thread runs this code.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) child_fail(report_fd);
    // The shell may have died between fork and prctl: then no signal will come.
    if (::getppid() != parent) ::_exit(127);
    for (int i = 0; i < 3; ++i)
      if (std_fds[i] >= 0 && ::dup2(std_fds[i], i) < 0) child_fail(report_fd);
    if (cwd && ::chdir(cwd) != 0) child_fail(report_fd);
    // Only the standard streams reach the program (libraries open descriptors
    // without close-on-exec); the report pipe closes with the exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    // Ignored dispositions and the signal mask survive exec; resetting them lets the program stop
    // on SIGTERM or SIGPIPE as usual.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) ::sigaction(s, &default_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv, envp);
    child_fail(report_fd);
  }
  // The child's ends: it holds its own copies now.
  report.write.reset();
  // Without closing the parent's write end, the read below would never see end of file after a
  // successful exec.
  for (auto& fd : streams) fd.reset();
  int err = 0;
  ssize_t got;
  // Returns 0 bytes after a successful exec and sizeof(int) when the child reported a failure; a
  // failed child is then reaped so no zombie remains.
  do got = ::read(report.read.get(), &err, sizeof err);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(err));
  }
  return Child(pid, out_read.release(), err_read.release());
}

}  // namespace

// Marks this process a child subreaper once, so orphaned descendants of its children are
// reparented here instead of to init.
void become_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

Result<Child> spawn(const fs::path& program, const SpawnOptions& options) {
  std::vector<std::string> argv_store;
  argv_store.push_back(program.string());
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_store.size() + 1);
  // argv points into argv_store; both outlive the spawn because ForkThread::run blocks until the
  // job completes.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** envp_ptr = environ;
  // A child that dies with the shell always gets an envp built here, so fork_exec never reads the
  // global environ after the fork.
  if (options.env || options.die_with_parent) {
    env_store = options.env ? options.env->entries() : Environment::inherit().entries();
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    envp_ptr = envp.data();
  }

  if (options.die_with_parent) {
    // Refused because fork_exec calls execve, which does no PATH search.
    if (options.search_path) return fail("a child that dies with the shell needs an absolute program path");
    return ForkThread::instance().run([&] { return fork_exec(program, options, argv.data(), envp_ptr); });
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The guards destroy both objects on every return below, including the early error returns.
  ScopeGuard destroy_actions = [&] { posix_spawn_file_actions_destroy(&actions); };
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ScopeGuard destroy_attr = [&] { posix_spawnattr_destroy(&attr); };

  UniqueFd out_read, err_read, unused;
  UniqueFd streams[3];
  streams[0] = TRY(stream_for(options.in == Stdio::Pipe ? Stdio::Null : options.in, true, unused));
  streams[1] = TRY(stream_for(options.out, false, out_read));
  streams[2] = TRY(stream_for(options.err, false, err_read));
  int rc = 0;
  // A stream left as Inherit has no descriptor and gets no dup2 action.
  for (int i = 0; i < 3 && rc == 0; ++i)
    if (streams[i]) rc = posix_spawn_file_actions_adddup2(&actions, streams[i].get(), i);
  if (rc == 0 && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  // Children get the three standard streams and nothing else: libraries (the
  // log file, HTTP sockets) open descriptors without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc != 0) return fail(os_error_text(rc));

  // These flags give the program an empty mask and default handling for the listed signals, as the
  // fork path does by hand.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child lead a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  rc = options.search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp_ptr)
                           : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp_ptr);
  if (rc != 0) return fail(os_error_text(rc));
  // The parent's copies of the child's stream ends close when streams goes out of scope.
  return Child(pid, out_read.release(), err_read.release());
}

bool Output::success() const { return exited_successfully(status); }

Result<Output> run_capture(const fs::path& program, const std::vector<std::string>& args,
                           std::optional<Environment> env) {
  SpawnOptions opts;
  opts.args = args;
  opts.env = std::move(env);
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  auto child = spawn(program, opts);
  if (!child) return std::unexpected(child.error());
  Output result;
  // These owners take the Child's pipe ends and close each one when its stream reaches end of file
  // or fails.
  UniqueFd fds[2] = {UniqueFd(child->take_stdout()), UniqueFd(child->take_stderr())};
  std::string* sinks[2] = {&result.out, &result.err};
  // Drain both pipes together so a chatty stderr can never block the tool.
  while (fds[0] || fds[1]) {
    pollfd pfds[2];
    int n = 0;
    int map[2];
    // map records which stream each pollfd slot holds, because closed streams are left out; with
    // stdout closed, slot 0 is stderr.
    for (int i = 0; i < 2; ++i)
      if (fds[i]) {
        pfds[n] = {fds[i].get(), POLLIN, 0};
        map[n++] = i;
      }
    if (::poll(pfds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int j = 0; j < n; ++j) {
      // POLLHUP without data still leads to a read, which returns 0 and closes that side.
      if (!(pfds[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t got = ::read(pfds[j].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[map[j]]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[map[j]].reset();
      }
    }
  }
  for (auto& fd : fds) fd.reset();
  // Both pipes have reached end of file; wait then blocks until the child exits.
  auto st = child->wait();
  if (!st) return std::unexpected(st.error());
  result.status = *st;
  return result;
}

Result<int> run_quiet(const fs::path& program, const std::vector<std::string>& args) {
  SpawnOptions opts;
  opts.args = args;
  opts.out = Stdio::Null;
  opts.err = Stdio::Null;
  auto child = spawn(program, opts);
  if (!child) return std::unexpected(child.error());
  return child->wait();
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions opts;
  opts.args = args;
  // The detached program shares the shell's standard input.
  opts.in = Stdio::Inherit;
  opts.search_path = true;
  auto child = spawn(program, opts);
  if (!child) return std::unexpected(child.error());
  // Reap it when it ends so no zombie is left; nothing looks at its status.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

// Gives "Some(3)" for a normal exit with code 3, and "None" for any other status, such as death by
// a signal.
std::string exit_description(int wait_status) {
  if (WIFEXITED(wait_status)) return "Some(" + std::to_string(WEXITSTATUS(wait_status)) + ")";
  return "None";
}

bool exited_successfully(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::optional<ProcessFacts> process_facts(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Searching from the end finds the name's closing parenthesis even when the name contains one.
  auto close = text.rfind(')');  // the name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> f;
  for (std::string t; fields >> t;) f.push_back(t);
  // After the name: state, ppid, pgrp (index 2) ... starttime (index 19).
  if (f.size() < 20) return std::nullopt;
  try {
    // stol and stoull throw on non-numeric text; that case yields no facts.
    return ProcessFacts{static_cast<pid_t>(std::stol(f[2])), std::stoull(f[19])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string program_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // "?" stands for a process that is gone or unreadable, or that has an empty name.
  if (!in || !std::getline(in, name) || name.empty()) return "?";
  return name;
}

std::optional<fs::path> working_directory(pid_t pid) {
  std::error_code ec;
  // Fails for a process that has ended or that this process may not inspect.
  auto cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return std::nullopt;
  return cwd;
}

// Reads until end of file, retrying interrupted reads; any other error discards what was read so
// far.
Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return out;
    } else if (errno != EINTR) {
      return fail(os_error_text(errno));
    }
  }
}

}  // namespace glimmora::proc
