#pragma once
// Support for the window tests: a display and a private session bus for the
// whole program, the fixture process (JSON lines in and out), and a small
// HTTP server on 127.0.0.1 for pages of other origins.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace glimmora::window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A guard against hangs, not a measure of speed.
inline constexpr auto kPatience = 90s;

// The session bus address of the private bus, or "" when none could start.
const std::string& session_bus();

// A fresh directory under the tests' temporary root.
fs::path temp_dir(const std::string& prefix);

struct FixtureOptions {
  std::map<std::string, std::string> env;  // set (an empty value unsets)
  fs::path home;                           // XDG and HOME root; fresh when empty
  std::string app_id;                      // fresh when empty
};

class FixtureProcess {
 public:
  explicit FixtureProcess(FixtureOptions options = {});
  ~FixtureProcess();
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  pid_t pid() const { return pid_; }
  const fs::path& home() const { return home_; }
  const std::string& app_id() const { return app_id_; }

  void send(const Json& op);
  void eval(const std::string& script) { send({{"op", "eval"}, {"script", script}}); }

  // The first JSON line (from the start) with this "event" that `match`
  // accepts; none when the process ended or the patience ran out first.
  std::optional<Json> wait_event(const std::string& event, const std::function<bool(const Json&)>& match = {});
  // The n-th (from 1) JSON line with this "event".
  std::optional<Json> wait_nth(const std::string& event, std::size_t n);
  // The next report (command "report") not taken before.
  std::optional<Json> next_report();
  std::vector<Json> events(const std::string& event);
  // Any output line (JSON or log) containing `text`.
  bool wait_line(const std::string& text);
  bool saw_line(const std::string& text);
  // How many output lines contain `text`; waiting until at least `n` do.
  std::size_t count_lines(const std::string& text);
  bool wait_lines(const std::string& text, std::size_t n);

  // The raw wait status, or none when it did not end within the patience.
  std::optional<int> wait_exit();
  void signal(int sig);
  std::string stderr_text();

 private:
  void read_lines(int fd, bool is_stdout);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  fs::path home_;
  std::string app_id_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> out_lines_;
  std::vector<Json> out_events_;
  std::string err_text_;
  std::size_t reports_taken_ = 0;
  int open_streams_ = 2;
  std::optional<int> status_;
  std::thread out_reader_, err_reader_;
};

class HttpServer {
 public:
  // On a free port, or on `port` (the cloud stand-in's fixed one).
  explicit HttpServer(int port = 0);
  ~HttpServer();
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& path, const std::string& content_type, const std::string& body);
  // Answers `path` with "302 Found" to `location`.
  void redirect(const std::string& path, const std::string& location);
  // The next body POSTed to `path`.
  std::optional<std::string> next_post(const std::string& path);
  // The next body POSTed to `path` if one has come, without waiting.
  std::optional<std::string> next_post_now(const std::string& path);

 private:
  void serve();
  void handle(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::pair<std::string, std::string>> routes_;
  std::map<std::string, std::deque<std::string>> posts_;
  std::thread thread_;
};

// Runs an async function body in the page and returns its result object (or
// {"thrown": text}), reported through the fixture's "report" command.
Json run_in_page(FixtureProcess& f, const std::string& body);

// The exit code of a wait status (128 + signal when killed), -1 for none.
int exit_code(std::optional<int> status);

// The resident memory of a process, in KiB (VmRSS), or -1.
long resident_kib(pid_t pid);

// Processes below `pid` whose command name starts with `name`.
std::vector<pid_t> descendants_named(pid_t pid, const std::string& name);

}  // namespace glimmora::window_test
