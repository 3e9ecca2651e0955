#pragma once
// Child processes: spawning with chosen streams, working directory,
// environment and process group; running a tool and capturing its output;
// describing exits the way the shell reports them ("Some(1)", "None").
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace glimmora::proc {

namespace fs = std::filesystem;

// An ordered environment: starts from the shell's own, then variables are set
// or removed on top of it. Setting an existing name replaces its value in place.
class Environment {
 public:
  static Environment inherit();
  // From given "NAME=value" pairs in order (a made-up shell environment, say).
  static Environment from(std::vector<std::pair<std::string, std::string>> vars);
  std::optional<std::string> get(const std::string& name) const;
  void set(std::string name, std::string value);
  void remove(const std::string& name);
  std::vector<std::string> entries() const;  // "NAME=value"

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  std::vector<std::string> args;  // without the program itself
  std::optional<fs::path> cwd;
  std::optional<Environment> env;  // none: inherit
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  bool new_process_group = false;  // child leads a group whose id is its pid
  bool search_path = false;        // look the program up on PATH
  // The child gets SIGTERM when the shell ends, also when it is killed
  // (PR_SET_PDEATHSIG). Needs an absolute program path.
  bool die_with_parent = false;
};

// A started child. Pipe ends are handed over to whoever reads them (take_*).
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;  // closes pipe ends still held; never kills or waits

  pid_t pid() const { return pid_; }
  int take_stdout() { return out_fd_.release(); }
  int take_stderr() { return err_fd_.release(); }

  // Non-blocking: true when the child has exited (and is now reaped).
  bool try_wait();
  // Blocks until the child exits; returns the raw wait status.
  Result<int> wait();
  std::optional<int> status() const { return status_; }

 private:
  pid_t pid_ = -1;
  UniqueFd out_fd_;
  UniqueFd err_fd_;
  std::optional<int> status_;
};

Result<Child> spawn(const fs::path& program, const SpawnOptions& options);

struct Output {
  int status = 0;  // raw wait status
  std::string out;
  std::string err;
  bool success() const;
};

// Runs a tool to completion with stdin on the null device, capturing both
// output streams. Fails only when the tool cannot be started or waited for.
Result<Output> run_capture(const fs::path& program, const std::vector<std::string>& args,
                           std::optional<Environment> env = std::nullopt);

// Runs a tool to completion with all streams on the null device; returns the
// raw wait status.
Result<int> run_quiet(const fs::path& program, const std::vector<std::string>& args);

// Starts a program found on PATH with one argument, inheriting the streams,
// without waiting; the finished child is reaped in the background.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// "Some(N)" for a normal exit with status N, "None" when a signal ended it.
std::string exit_description(int wait_status);
bool exited_successfully(int wait_status);

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Makes the shell the reaper of its descendants' orphans (once per process),
// so that a supervised group's members are reaped by the shell instead of
// waiting on the system's init.
void become_subreaper();

// Facts about another process from /proc; none when it is gone or unreadable.
struct ProcessFacts {
  pid_t pgid = 0;
  std::uint64_t start_time = 0;  // clock ticks since boot: tells a reused pid apart
};
std::optional<ProcessFacts> process_facts(pid_t pid);
std::string program_name(pid_t pid);  // "python3"; "?" when unknown
std::optional<fs::path> working_directory(pid_t pid);

// Reads a whole file descriptor until end of stream.
Result<std::string> read_all(int fd);

}  // namespace glimmora::proc
