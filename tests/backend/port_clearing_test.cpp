#include "backend/port_clearing.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "backend_test_support.hpp"
#include "core/process.hpp"
#include "setup/test_env.hpp"

namespace glimmora::backend {
namespace {

using testing::LogCapture;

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

  static Listener start(std::uint16_t port, const char* mode) {
    proc::SpawnOptions opts;
    opts.args = {std::to_string(port), mode};
    opts.out = proc::Stdio::Pipe;
    opts.new_process_group = true;
    auto child = proc::spawn(PORT_LISTENER_FIXTURE, opts);
    EXPECT_TRUE(child.has_value());
    Listener l(std::move(*child));
    int fd = l.child.take_stdout();
    std::string got;
    const std::size_t expected = std::string(mode) == "forked" ? 2 : 1;
    char buf[256];
    while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < expected) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::regex ready("ready (\\d+)");
    for (std::sregex_iterator it(got.begin(), got.end(), ready), end; it != end; ++it)
      l.pids.push_back(std::stoi((*it)[1]));
    return l;
  }
  ~Listener() {
    if (child.pid() > 0) {
      ::kill(-child.pid(), SIGKILL);
      (void)child.wait();
    }
  }
};

bool port_listened(std::uint16_t port) {
  auto out = proc::run_capture(std::string(kLsofTool), {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
  return out && !out->out.empty();
}

TEST(PortClearing, FreePortOnlySaysSo) {
  auto port = testing::free_port();
  LogCapture logs;
  ASSERT_TRUE(clear_port(port).has_value());
  auto lines = logs.texts(log::kBackend);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[backend] port " + std::to_string(port) + " free");
}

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
    auto listener = Listener::start(port, c.mode);
    ASSERT_EQ(listener.pids.size(), std::string(c.mode) == "forked" ? 2u : 1u);
    ASSERT_TRUE(port_listened(port));

    LogCapture logs;
    ASSERT_TRUE(clear_port(port).has_value());
    EXPECT_FALSE(port_listened(port));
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
    for (pid_t pid : listener.pids) EXPECT_NE(m[1].str().find(std::to_string(pid)), std::string::npos);
    if (c.expect_escalation) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], "[backend] port " + p + " still held after SIGTERM — escalating to SIGKILL");
      ASSERT_TRUE(listener.child.wait().has_value());
      EXPECT_TRUE(WIFSIGNALED(*listener.child.status()));
      EXPECT_EQ(WTERMSIG(*listener.child.status()), SIGKILL);
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\[backend\\] port " + p + " released after [0-9]+00ms")))
          << lines[1];
    }
    EXPECT_TRUE(logs.lines().size() == lines.size());
  }
}

TEST(PortClearing, QueryToolMissing) {
  LogCapture logs;
  auto cleared = clear_port(testing::free_port(), PortTools{.lsof = "/nonexistent/lsof"});
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().message, "lsof unavailable: No such file or directory (os error 2)");
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace glimmora::backend
