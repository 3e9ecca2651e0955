/*
 * Tests port clearing: parse_pids turns lsof-style text into pids, and clear_port frees a TCP port
 * by signalling only processes the caller owns. The Listener fixture starts a helper in its own
 * process group, reads its ready lines to learn which pids hold the port, and kills the whole
 * group when destroyed. port_listened asks lsof separately whether the port is still held.
 * Ownership comes from run-file records, written by record_child and read by read_run_file, or
 * from a folder the process works in, and reaches clear_port through OwnedProcesses.
 */
#include "backend/port_clearing.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "backend_test_support.hpp"
#include "core/process.hpp"
#include "setup/test_env.hpp"

namespace glimmora::backend {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::PythonServer;
using testing::TempDir;

// Each case pairs raw tool output with the pids the parser must return. Per the table, a token
// counts only when it is all digits after at most one leading plus, is nonzero, and fits a signed
// 32-bit pid. So in "12a -3 +-4 + 5" only 5 survives, and 2147483647 is kept while 2147483648 and
// larger are dropped.
TEST(PortClearing, PidExtractionTable) {
  struct Case {
    std::string output;
    std::vector<std::uint32_t> expect;
  };
  const Case cases[] = {
      {"", {}},
      {"812\n907\n", {812, 907}},
      {"  +42\t7 ", {42, 7}},
      {"12a -3 +-4 + 5", {5}},
      {"0 1", {1}},                       // 0 would signal the caller's own group
      {"2147483647 2147483648 4294967295 4294967296", {2147483647}},
      {"99\xff\n100", {100}},
      {"lsof: WARNING: can't stat()\n31", {31}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the input text, because the loop would otherwise hide which row
    // failed.
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parse_pids(c.output), c.expect);
  }
}

// A listener started by the test; its "ready <pid>" lines give the pids.
struct Listener {
  proc::Child child;
  std::vector<pid_t> pids;

  explicit Listener(proc::Child c) : child(std::move(c)) {}
  Listener(Listener&&) = default;

  // Spawns the fixture with the port and mode as arguments, optionally in cwd, then reads its
  // stdout until it has seen as many newlines as ready lines are expected. EOF or a read error
  // stops the loop early, leaving fewer pids, so callers assert the count.
  static Listener start(std::uint16_t port, const char* mode, std::optional<fs::path> cwd = std::nullopt) {
    proc::SpawnOptions opts;
    opts.args = {std::to_string(port), mode};
    opts.out = proc::Stdio::Pipe;
    // Its own group lets the destructor's kill on the negative pid reach a forked member as well
    // as the leader.
    opts.new_process_group = true;
    opts.cwd = cwd;
    auto child = proc::spawn(PORT_LISTENER_FIXTURE, opts);
    EXPECT_TRUE(child.has_value());
    Listener l(std::move(*child));
    int fd = l.child.take_stdout();
    std::string got;
    // In "forked" mode the leader and a forked member both listen and both announce themselves, so
    // two lines are awaited. Every other mode gives one.
    const std::size_t expected = std::string(mode) == "forked" ? 2 : 1;
    char buf[256];
    while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < expected) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Every "ready N" match in the text read so far becomes a pid, in the order printed.
    std::regex ready("ready (\\d+)");
    for (std::sregex_iterator it(got.begin(), got.end(), ready), end; it != end; ++it)
      l.pids.push_back(std::stoi((*it)[1]));
    return l;
  }
  // Sends SIGKILL to the whole group through the negative pid and reaps the leader, so a test that
  // stops early leaves no listener behind.
  ~Listener() {
    if (child.pid() > 0) {
      ::kill(-child.pid(), SIGKILL);
      (void)child.wait();
    }
  }
};

// True when lsof prints at least one pid listening on the TCP port: -t prints bare pids and -nP
// skips name and port lookups. A failed run counts as not listening.
bool port_listened(std::uint16_t port) {
  auto out = proc::run_capture(std::string(kLsofTool), {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
  return out && !out->out.empty();
}

// A port nobody holds is cleared with no owners given, and exactly one "free" line is logged.
TEST(PortClearing, FreePortOnlySaysSo) {
  auto port = testing::free_port();
  LogCapture logs;
  ASSERT_TRUE(clear_port(port, {}).has_value());
  auto lines = logs.texts(log::kBackend);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[backend] port " + std::to_string(port) + " free");
}

// The polite and forked listeners give up the port after SIGTERM, so the log shows an occupied
// line then a released line. The stubborn listener still holds it, so clear_port must log an
// escalation and use SIGKILL.
TEST(PortClearing, ListenerTable) {
  struct Case {
    const char* mode;
    bool expect_escalation;
  };
  const Case cases[] = {{"polite", false}, {"forked", false}, {"stubborn", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto port = testing::free_port();
    const std::string p = std::to_string(port);
    // A leftover of an earlier run: it works inside the source home.
    TempDir home;
    fs::create_directories(home / "backend");
    // The listener works inside home/backend, so it is owned through the folder rule even though
    // no run file records it.
    auto listener = Listener::start(port, c.mode, home / "backend");
    ASSERT_EQ(listener.pids.size(), std::string(c.mode) == "forked" ? 2u : 1u);
    ASSERT_TRUE(port_listened(port));

    LogCapture logs;
    // Only folders are given, with no recorded groups, so ownership here rests on the working
    // directory alone.
    ASSERT_TRUE(clear_port(port, OwnedProcesses{.folders = {home.path()}}).has_value());
    EXPECT_FALSE(port_listened(port));
    // try_wait reaps the leader on each poll, so it does not stay an unreaped child of the test
    // while the wait checks that every pid is gone.
    for (pid_t pid : listener.pids)
      EXPECT_TRUE(testing::wait_until([&] {
        listener.child.try_wait();
        return testing::process_gone(pid);
      })) << pid;

    auto lines = logs.texts(log::kBackend);
    ASSERT_FALSE(lines.empty());
    // Every pid is named, in the order lsof printed them (which the test does
    // not control), inside one bracketed list.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("\\[backend\\] port " + p +
                                                          " occupied by pid\\(s\\) \\[([0-9, ]+)\\] — clearing")))
        << lines[0];
    // Each pid must appear somewhere in the captured list. Order is not checked.
    for (pid_t pid : listener.pids) EXPECT_NE(m[1].str().find(std::to_string(pid)), std::string::npos);
    if (c.expect_escalation) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], "[backend] port " + p + " still held after SIGTERM — escalating to SIGKILL");
      // The leader must have ended by a signal, and that signal must be SIGKILL, showing the
      // escalation really happened.
      ASSERT_TRUE(listener.child.wait().has_value());
      EXPECT_TRUE(WIFSIGNALED(*listener.child.status()));
      EXPECT_EQ(WTERMSIG(*listener.child.status()), SIGKILL);
    } else {
      ASSERT_EQ(lines.size(), 2u);
      // The elapsed time must end in "00", that is, a whole multiple of 100 ms.
      EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\[backend\\] port " + p + " released after [0-9]+00ms")))
          << lines[1];
    }
    // No line may come from any logger other than the backend one.
    EXPECT_TRUE(logs.lines().size() == lines.size());
  }
}

// With an lsof path that does not exist, clear_port fails with the OS error text. in_use stays
// false, which separates a missing tool from a held port, and nothing is logged.
TEST(PortClearing, QueryToolMissing) {
  LogCapture logs;
  auto cleared = clear_port(testing::free_port(), {}, PortTools{.lsof = "/nonexistent/lsof"});
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().message, "lsof unavailable: No such file or directory (os error 2)");
  EXPECT_FALSE(cleared.error().in_use);
  EXPECT_TRUE(logs.lines().empty());
}

// Who may be signalled: a recorded leftover (leader or a member of its
// group), one working inside the source home or the companion's folder.
// Anything else is named and left running.
TEST(PortClearing, OwnershipTable) {
  struct Case {
    const char* name;
    const char* mode;     // listener fixture mode; "python" for an unrelated python3 server
    const char* workdir;  // "home/backend", "cloud-server" or "elsewhere"
    bool record;          // the shell recorded the group when it started it
    bool stale_record;    // a record of that pid with another start time
    bool expect_cleared;
  };
  const Case cases[] = {
      {"unrelated python3 server", "python", "elsewhere", false, false, false},
      {"recorded leftover backend", "polite", "elsewhere", true, false, true},
      {"recorded group, forked member listens too", "forked", "elsewhere", true, false, true},
      {"record of a reused pid", "polite", "elsewhere", false, true, false},
      {"works inside the source home", "polite", "home/backend", false, false, true},
      {"works inside the companion's folder", "polite", "cloud-server", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // Only this home and cloud-server become owned folders below, so a process working in
    // "elsewhere" is owned only through a matching record.
    const auto home = root / "glimmora-viriv";
    for (const char* d : {"glimmora-viriv/backend", "cloud-server", "elsewhere"}) fs::create_directories(root / d);
    const auto run_file = root / "children";
    const auto port = testing::free_port();
    const std::string p = std::to_string(port);
    // Maps the case's "home/backend" label to the backend directory under the home; the other
    // labels are used as directory names directly.
    const fs::path cwd = root / (std::string(c.workdir) == "home/backend" ? "glimmora-viriv/backend" : c.workdir);

    std::optional<PythonServer> python;
    std::optional<Listener> listener;
    pid_t leader;
    if (std::string(c.mode) == "python") {
      python.emplace(port, cwd);
      leader = python->child.pid();
    } else {
      listener.emplace(Listener::start(port, c.mode, cwd));
      leader = listener->child.pid();
    }
    ASSERT_TRUE(port_listened(port));
    // Records the leader as the shell does when it starts a group, so read_run_file returns it as
    // owned.
    if (c.record) record_child(run_file, leader, "backend");
    // This record matches the live leader by pid but carries start time 1, so ownership must not
    // be granted on the pid alone.
    if (c.stale_record) testing::write_file(run_file, std::to_string(leader) + " 1 backend\n");

    // Ownership reaches clear_port as records read back from the file plus the two folders.
    OwnedProcesses owned{.recorded = read_run_file(run_file), .folders = {home, root / "cloud-server"}};
    LogCapture logs;
    auto cleared = clear_port(port, owned);
    if (c.expect_cleared) {
      ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
      EXPECT_FALSE(port_listened(port));
      EXPECT_TRUE(logs.contains("[backend] port " + p + " occupied by pid(s) ["));
    } else {
      // A refused clear reports in_use and a message naming the program and the leader's pid. The
      // python server is expected to be named python3.
      ASSERT_FALSE(cleared.has_value());
      EXPECT_TRUE(cleared.error().in_use);
      EXPECT_EQ(cleared.error().message, "port " + p + " is in use by " +
                                             (python ? std::string("python3") : proc::program_name(leader)) +
                                             " (pid " + std::to_string(leader) + ")");
      EXPECT_TRUE(port_listened(port));  // nothing was signalled
      EXPECT_FALSE(testing::process_gone(leader));
      EXPECT_FALSE(logs.contains("occupied"));
    }
  }
}

// record_child appends a pid with its start time and a name to an owner-only file, forget_child
// removes one pid, and recording again drops records of groups that have ended.
TEST(PortClearing, RunFileKeepsLiveGroupsOnly) {
  TempDir root;
  const auto file = root / "children";
  auto sleeper = [] {
    proc::SpawnOptions opts;
    opts.args = {"1000"};
    opts.new_process_group = true;
    return std::move(*proc::spawn("/bin/sleep", opts));
  };
  auto a = sleeper();
  auto b = sleeper();
  record_child(file, a.pid(), "backend");
  record_child(file, b.pid(), "cloud");
  auto records = read_run_file(file);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pid, a.pid());
  EXPECT_EQ(records[0].start_time, proc::process_facts(a.pid())->start_time);
  EXPECT_EQ(records[1].name, "cloud");
  // Only owner read and write may be set on the run file.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  forget_child(file, b.pid());
  ASSERT_EQ(read_run_file(file).size(), 1u);
  ::kill(a.pid(), SIGKILL);
  (void)a.wait();
  auto c = sleeper();
  // a has been killed and reaped by now, so recording c must discard a's record and leave c's as
  // the only one.
  record_child(file, c.pid(), "backend");  // the ended group's record goes
  records = read_run_file(file);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, c.pid());
  for (auto* ch : {&b, &c}) {
    ::kill(ch->pid(), SIGKILL);
    (void)ch->wait();
  }
}

}  // namespace
}  // namespace glimmora::backend
