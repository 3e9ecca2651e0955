/*
 * Test support for the window tests. A gtest global environment starts a private Xvfb display and
 * a session D-Bus daemon before any test runs, and exports their addresses through DISPLAY and
 * DBUS_SESSION_BUS_ADDRESS. FixtureProcess launches the fixture program with its own HOME and XDG
 * tree and sends it JSON operations on stdin. Two reader threads collect its stdout lines, JSON
 * events and stderr under one mutex and condition variable, and the wait methods block on these
 * for up to kPatience. HttpServer answers canned routes and redirects on loopback, using one
 * thread per connection, and queues POST bodies per path for the tests to take.
 */
#include "window_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Read by environment_with, which copies the current environment before applying overrides.
extern char** environ;

namespace glimmora::window_test {
namespace {

// fork + exec with the given environment; `fds` maps descriptors of this
// process to the child's numbers (all others are close-on-exec).
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::vector<std::pair<int, int>>& fds) {
  // exec needs null-terminated arrays of char pointers; these point into the caller's strings,
  // which the forked child still holds when execvpe runs.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [from, to] : fds) {
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared instead; a dup2 copy never carries close-on-exec, so it survives exec.
      if (from == to) {
        fcntl(from, F_SETFD, 0);
      } else {
        dup2(from, to);
      }
    }
    setpgid(0, 0);  // signals to the test runner's group do not reach it
    // If the test program dies (a timeout, a crash), so does everything it
    // started: the fixture takes this as its termination signal.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execvpe(args[0], args.data(), envp.data());
    // _exit skips the atexit handlers and stdio flushing inherited from the test process; 127 is
    // the usual exec-failure code.
    _exit(127);
  }
  return pid;
}

// Drops every inherited variable whose name is overridden, then appends the overrides in map
// order; an empty value removes the variable entirely, e.g. {"DISPLAY", ""} yields an environment
// without DISPLAY.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An entry without '=' makes find return npos, so the whole entry counts as the name.
    auto name = entry.substr(0, entry.find('='));
    if (!overrides.count(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    if (!value.empty()) out.push_back(name + "=" + value);
  }
  return out;
}

// Reads one line that a child writes to `fd` (its -displayfd or
// --print-address), giving up when the child ends without one.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // Each byte gets a fresh kPatience wait; on timeout, EOF or error the partial line is
    // returned, and an empty result means nothing arrived.
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) break;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

// Shared between SetUp, TearDown and session_bus().
pid_t xvfb_pid = -1;
pid_t bus_pid = -1;
std::string bus_address;

class WindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A display of our own even when there is one: the tests click with the
    // real pointer, which must not land on another program's window.
    int p[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the copy placed at fd 3
    // reaches it.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    int quiet_x = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // With -displayfd 3, Xvfb chooses a free display number and writes it to fd 3; its stderr goes
    // to /dev/null.
    xvfb_pid = start({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                     environment_with({}), {{p[1], 3}, {quiet_x, 2}});
    close(quiet_x);
    // The parent must drop its write end, or read_line would never see EOF if Xvfb exits without
    // writing.
    close(p[1]);
    auto number = read_line(p[0]);
    close(p[0]);
    const char* display = std::getenv("DISPLAY");
    // A reply of "99" becomes DISPLAY=:99; with no reply, the tests fall back to an inherited
    // DISPLAY and fail when there is none.
    if (!number.empty()) {
      setenv("DISPLAY", (":" + number).c_str(), 1);
    } else {
      ASSERT_TRUE(display && *display) << "Xvfb did not start and there is no DISPLAY";
    }
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    bus_pid = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                    environment_with({}), {{p[1], 3}, {quiet, 2}});
    close(quiet);
    close(p[1]);
    bus_address = read_line(p[0]);
    close(p[0]);
    // With no address printed, any inherited DBUS_SESSION_BUS_ADDRESS stays in effect.
    if (!bus_address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  }
  void TearDown() override {
    // Stops the bus first and then Xvfb, reaping each one so that no zombie remains, and resets
    // the pid so a second TearDown does nothing.
    for (pid_t* pid : {&bus_pid, &xvfb_pid}) {
      if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
  }
};

// Registering at static initialisation makes gtest run SetUp before the first test; gtest owns the
// object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// Gives each FixtureProcess in this test process a distinct app id.
std::atomic<int> fixture_counter{0};

}  // namespace

// Empty when the daemon printed no address.
const std::string& session_bus() { return bus_address; }

// mkdtemp replaces the six X's and creates the directory with mode 0700; for example, prefix "w-"
// with no GLIMMORA_TEST_ROOT gives /tmp/w-XXXXXX before substitution.
fs::path temp_dir(const std::string& prefix) {
  const char* root = std::getenv("GLIMMORA_TEST_ROOT");
  std::string templ = (fs::path(root && *root ? root : "/tmp") / (prefix + "XXXXXX")).string();
  char* made = mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed for " + templ);
  return made;
}

FixtureProcess::FixtureProcess(FixtureOptions options) {
  // The default id joins the process id with the counter, so pid 4242 creating its third fixture
  // gets the suffix p4242n3, unique across parallel test processes.
  home_ = options.home.empty() ? temp_dir("glimmora-window-") : options.home;
  app_id_ = options.app_id.empty()
                ? "com.brevaro.pelagodrama.test.p" + std::to_string(getpid()) + "n" + std::to_string(++fixture_counter)
                : options.app_id;
  fs::create_directories(home_ / "runtime");
  // XDG_RUNTIME_DIR must be private to its owner, so the directory is restricted to 0700.
  chmod((home_ / "runtime").c_str(), 0700);
  std::map<std::string, std::string> env = {
      {"HOME", home_.string()},
      {"XDG_DATA_HOME", (home_ / "data").string()},
      {"XDG_CACHE_HOME", (home_ / "cache").string()},
      {"XDG_CONFIG_HOME", (home_ / "config").string()},
      {"XDG_STATE_HOME", (home_ / "state").string()},
      {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
      {"FIXTURE_APP_ID", app_id_},
      // No accessibility bus in tests: it only adds warnings and start-up time.
      {"NO_AT_BRIDGE", "1"},
      {"GTK_A11Y", "none"},
  };
  // Caller entries replace the defaults; an empty value removes the variable through
  // environment_with.
  for (const auto& [k, v] : options.env) env[k] = v;

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  pid_ = start({GLIMMORA_WINDOW_FIXTURE}, environment_with(env), {{in[0], 0}, {out[1], 1}, {err[1], 2}});
  // The parent closes the child's ends so that each reader sees EOF once the child and anything it
  // spawned have closed them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  // Each reader owns its descriptor, closes it at EOF and decrements open_streams_, which the wait
  // methods take to mean no more output can come.
  out_reader_ = std::thread([this, fd = out[0]] { read_lines(fd, true); });
  err_reader_ = std::thread([this, fd = err[0]] { read_lines(fd, false); });
}

// Closing stdin lets the child see EOF. A child whose status wait_exit never recorded is killed
// and reaped, and the readers are joined after their pipes close.
FixtureProcess::~FixtureProcess() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (!status_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

// Stderr is appended raw. Stdout is split on '\n': every complete line goes to out_lines_, and a
// line starting with '{' is parsed without throwing, then kept as an event only if it is an object
// with "event". An unterminated final line is never stored.
void FixtureProcess::read_lines(int fd, bool is_stdout) {
  std::string pending;
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The lock is held per chunk, and waiters are notified after each chunk so their predicates
    // rescan.
    std::lock_guard lock(m_);
    if (!is_stdout) {
      err_text_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      auto line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      out_lines_.push_back(line);
      if (line.starts_with("{")) {
        auto j = Json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("event")) out_events_.push_back(j);
      }
    }
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lock(m_);
  --open_streams_;
  cv_.notify_all();
}

// Writes one JSON document per line and loops over partial writes; a failed write drops the rest
// of the line without reporting it.
void FixtureProcess::send(const Json& op) {
  auto line = op.dump() + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(stdin_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Each wake-up rescans every event from the start, so an event that was already returned matches
// again. Yields nullopt on timeout, or once both streams have closed without a match.
std::optional<Json> FixtureProcess::wait_event(const std::string& event, const std::function<bool(const Json&)>& match) {
  std::unique_lock lock(m_);
  std::optional<Json> found;
  auto scan = [&] {
    for (const auto& e : out_events_) {
      if (e.value("event", "") == event && (!match || match(e))) {
        found = e;
        return true;
      }
    }
    return open_streams_ == 0;
  };
  cv_.wait_for(lock, kPatience, scan);
  return found;
}

// n counts from 1, so n = 0 never matches; with n = 2, the second event of that name is returned.
std::optional<Json> FixtureProcess::wait_nth(const std::string& event, std::size_t n) {
  std::unique_lock lock(m_);
  std::optional<Json> found;
  cv_.wait_for(lock, kPatience, [&] {
    std::size_t seen = 0;
    for (const auto& e : out_events_) {
      if (e.value("event", "") == event && ++seen == n) {
        found = e;
        return true;
      }
    }
    return open_streams_ == 0;
  });
  return found;
}

// reports_taken_ is a cursor over "report" events, so successive calls return successive reports:
// after two calls it is 2, and the third report's "data" comes next, or null if that field is
// missing.
std::optional<Json> FixtureProcess::next_report() {
  std::unique_lock lock(m_);
  std::optional<Json> found;
  auto scan = [&] {
    std::size_t seen = 0;
    for (const auto& e : out_events_) {
      if (e.value("event", "") != "report") continue;
      if (seen++ == reports_taken_) {
        found = e.value("data", Json());
        ++reports_taken_;
        return true;
      }
    }
    return open_streams_ == 0;
  };
  cv_.wait_for(lock, kPatience, scan);
  return found;
}

std::vector<Json> FixtureProcess::events(const std::string& event) {
  std::lock_guard lock(m_);
  std::vector<Json> out;
  for (const auto& e : out_events_) {
    if (e.value("event", "") == event) out.push_back(e);
  }
  return out;
}

// Matches a substring of any stdout line received so far, including lines that earlier calls
// already matched.
bool FixtureProcess::wait_line(const std::string& text) {
  std::unique_lock lock(m_);
  bool found = false;
  cv_.wait_for(lock, kPatience, [&] {
    for (const auto& l : out_lines_) {
      if (l.find(text) != std::string::npos) return found = true;
    }
    return open_streams_ == 0;
  });
  return found;
}

bool FixtureProcess::saw_line(const std::string& text) {
  std::lock_guard lock(m_);
  for (const auto& l : out_lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::size_t FixtureProcess::count_lines(const std::string& text) {
  std::lock_guard lock(m_);
  return static_cast<std::size_t>(std::count_if(out_lines_.begin(), out_lines_.end(),
                                                [&](const auto& l) { return l.find(text) != std::string::npos; }));
}

// True once at least n lines contain text; the count always covers all lines from the start.
bool FixtureProcess::wait_lines(const std::string& text, std::size_t n) {
  std::unique_lock lock(m_);
  std::size_t seen = 0;
  cv_.wait_for(lock, kPatience, [&] {
    seen = static_cast<std::size_t>(std::count_if(out_lines_.begin(), out_lines_.end(),
                                                  [&](const auto& l) { return l.find(text) != std::string::npos; }));
    return seen >= n || open_streams_ == 0;
  });
  return seen >= n;
}

// Polls every 20 ms up to kPatience. The status is cached because the child is reaped, so later
// calls return it without calling waitpid again.
std::optional<int> FixtureProcess::wait_exit() {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (status_) {
    // Both streams end with the process; the readers then have everything.
    std::unique_lock lock(m_);
    // Waits at most 10 s for both readers to reach EOF so that callers see the complete output.
    cv_.wait_for(lock, 10s, [&] { return open_streams_ == 0; });
  }
  return status_;
}

void FixtureProcess::signal(int sig) { kill(pid_, sig); }

std::string FixtureProcess::stderr_text() {
  std::lock_guard lock(m_);
  return err_text_;
}

// ---- HTTP ----

HttpServer::HttpServer(int port) {
  // Port 0 lets the kernel choose; getsockname below reads the actual port into port_.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // Allows rebinding a fixed port while earlier connections linger in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  // shutdown makes the accept4 blocked in serve fail, so the loop ends and the thread can be
  // joined.
  shutdown(listen_fd_, SHUT_RDWR);
  close(listen_fd_);
  if (thread_.joinable()) thread_.join();
}

// Replaces any earlier route for the path; the content type "redirect" is reserved for redirect().
void HttpServer::route(const std::string& path, const std::string& content_type, const std::string& body) {
  std::lock_guard lock(m_);
  routes_[path] = {content_type, body};
}

void HttpServer::redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(m_);
  routes_[path] = {"redirect", location};
}

// operator[] creates an empty queue for a path not seen yet; bodies come out in arrival order.
std::optional<std::string> HttpServer::next_post(const std::string& path) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, kPatience, [&] { return !posts_[path].empty(); })) return std::nullopt;
  auto body = posts_[path].front();
  posts_[path].pop_front();
  return body;
}

std::optional<std::string> HttpServer::next_post_now(const std::string& path) {
  std::lock_guard lock(m_);
  if (posts_[path].empty()) return std::nullopt;
  auto body = posts_[path].front();
  posts_[path].pop_front();
  return body;
}

// One thread per connection; all of them are joined only after accept4 fails, which happens in the
// destructor.
void HttpServer::serve() {
  std::vector<std::thread> connections;
  while (true) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The 5 s receive timeout ensures that a stalled client cannot keep a handler, and with it the
    // join at shutdown, waiting forever.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connections.emplace_back([this, fd] { handle(fd); });
  }
  for (auto& t : connections) t.join();
}

void HttpServer::handle(int fd) {
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  // Reads until the blank line that ends the headers; a connection closed before that is dropped
  // without a response.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      close(fd);
      return;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, header_end));
  std::string method, target, version;
  head >> method >> target >> version;
  std::size_t content_length = 0;
  std::string line;
  // Discards the rest of the request line so the loop sees only header lines; names are
  // lower-cased, so Content-Length matches in any case.
  std::getline(head, line);
  while (std::getline(head, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") content_length = std::stoul(line.substr(colon + 1));
  }
  // Bytes that came after the headers start the body; a body cut short by EOF or the timeout is
  // kept as it is.
  std::string body = data.substr(header_end + 4);
  while (body.size() < content_length) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  // The query string is ignored: "/a?x=1" looks up "/a".
  auto path = target.substr(0, target.find('?'));

  std::string status = "200 OK", type = "text/plain", out, extra;
  {
    std::lock_guard lock(m_);
    // Every POST is queued and answered "ok" whatever the routes; other methods give a 302, the
    // routed content, or a 404.
    if (method == "POST") {
      posts_[path].push_back(body);
      cv_.notify_all();
      out = "ok";
    } else if (auto it = routes_.find(path); it != routes_.end() && it->second.first == "redirect") {
      status = "302 Found";
      extra = "Location: " + it->second.second + "\r\n";
    } else if (it != routes_.end()) {
      type = it->second.first;
      out = it->second.second;
    } else {
      status = "404 Not Found";
      out = "not found";
    }
  }
  // Connection: close, so each connection carries exactly one request.
  std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                         "\r\nContent-Length: " + std::to_string(out.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n" + extra + "\r\n" + out;
  send(fd, response.data(), response.size(), MSG_NOSIGNAL);
  close(fd);
}

// ---- helpers for the tests ----

Json run_in_page(FixtureProcess& f, const std::string& body) {
  // Runs body as an async function and reports its result, or {thrown: message} if it throws,
  // through the page's 'report' invoke; next_report then takes the next report in order.
  f.eval("(async () => { let out; try { out = await (async () => {" + body +
         "})(); } catch (e) { out = { thrown: String(e && e.message || e) }; } "
         "await window.glimmora.invoke('report', out); })();");
  auto r = f.next_report();
  EXPECT_TRUE(r.has_value()) << "no report; stderr:\n" << f.stderr_text();
  return r.value_or(Json());
}

// Follows the shell convention: death by SIGTERM (15) gives 143, and no recorded status gives -1.
int exit_code(std::optional<int> status) {
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// VmRSS is given in kB; stol skips the leading spaces and stops at " kB". Returns -1 when the file
// or the field is missing.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Takes one snapshot of /proc. The command name lies between the first '(' and the last ')', since
// names can contain spaces or parentheses, and a name matches when it starts with the given
// prefix.
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> comm;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    auto id = entry.path().filename().string();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    auto close = stat.rfind(')');
    auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    // Skips ") " so the stream starts at the state field, followed by the parent pid.
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    pid_t pid = std::stoi(id);
    parent[pid] = ppid;
    comm[pid] = stat.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, c] : comm) {
    if (c.rfind(name, 0) != 0) continue;
    // Climbs parent links until root is found, pid 1 is reached, or a parent is missing from the
    // snapshot, which ends the walk as 0.
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

}  // namespace glimmora::window_test
