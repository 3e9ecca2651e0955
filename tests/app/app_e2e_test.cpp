// The real shell on the demo home, in a real window under Xvfb: it starts the
// backend, the launcher hands the window over to the backend's page, and a
// shutdown leaves no process behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "process_probe.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kDemoHome = fs::path(GLIMMORA_SOURCE_DIR) / "demo" / "glimmora-viriv";
const fs::path kShell = fs::path(GLIMMORA_BINARY_DIR) / "glimmora";

using glimmora::test::port_open;
using glimmora::test::processes_under;

// A shell process whose output is collected line by line.
class ShellRun {
 public:
  ShellRun(const fs::path& root, const std::string& home_var) {
    auto env = glimmora::proc::Environment::inherit();
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    env.set("XDG_CACHE_HOME", (root / "cache").string());
    env.set("XDG_STATE_HOME", (root / "state").string());
    env.set("GLIMMORA_VIRIV_HOME", home_var);
    env.set("GLIMMORA_LOG_LEVEL", "debug");
    env.set("GLIMMORA_TRACE_STARTUP", "1");
    glimmora::proc::SpawnOptions opts;
    opts.env = env;
    opts.cwd = root;
    opts.out = glimmora::proc::Stdio::Pipe;
    opts.err = glimmora::proc::Stdio::Pipe;
    auto child = glimmora::proc::spawn(kShell, opts);
    if (!child) throw std::runtime_error(child.error().message);
    child_ = std::move(*child);
    readers_.emplace_back([this, fd = child_.take_stdout()] { pump(fd); });
    readers_.emplace_back([this, fd = child_.take_stderr()] { pump(fd); });
  }
  ~ShellRun() {
    if (!child_.try_wait()) {
      ::kill(child_.pid(), SIGKILL);
      (void)child_.wait();
    }
    for (auto& t : readers_) t.join();
  }

  bool wait_for(const std::string& needle, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return output_.find(needle) != std::string::npos; });
  }
  std::size_t count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto at = output_.find(needle); at != std::string::npos; at = output_.find(needle, at + 1)) ++n;
    return n;
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  void signal(int sig) { ::kill(child_.pid(), sig); }
  pid_t pid() const { return child_.pid(); }
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (child_.try_wait()) return child_.status();
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  void pump(int fd) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      {
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
      cv_.notify_all();
    }
    ::close(fd);
  }

  glimmora::proc::Child child_;
  std::vector<std::thread> readers_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string output_;
};

// After a shutdown: both ports free and no live process left in the demo
// home or its companion sibling. Zombies can linger a moment until init reaps
// them; live processes cannot.
void expect_nothing_left() {
  EXPECT_FALSE(port_open(5679));
  EXPECT_FALSE(port_open(4000));
  std::vector<std::string> left;
  for (int i = 0; i < 40; ++i) {
    left = processes_under(kDemoHome.parent_path());
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

struct AppTest : ::testing::Test {
  fs::path root;
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    if (!fs::exists(kDemoHome / "backend" / "node_modules")) GTEST_SKIP() << "run scripts/setup.sh first";
    const char* base = std::getenv("GLIMMORA_TEST_ROOT");
    // Short on purpose: without XDG_RUNTIME_DIR WebKit puts its D-Bus proxy
    // socket under the cache directory, and socket paths are limited to 108 bytes.
    static int run = 0;
    root = fs::path(base ? base : "/tmp") / ("e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++run));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TEST_F(AppTest, LandsOnTheBackendPageAndLeavesNothingBehindOnShutdown) {
  ShellRun shell(root, kDemoHome.string());
  ASSERT_TRUE(shell.wait_for("[startup] load-finished", 60s)) << shell.output();
  // The launcher polls, passes the gate and navigates to the backend's page,
  // which the backend logs as a request for "/".
  ASSERT_TRUE(shell.wait_for("[backend] [http] GET / 200", 90s)) << shell.output();
  EXPECT_NE(shell.output().find("[backend] bundled-node mode: node="), std::string::npos);
  EXPECT_TRUE(port_open(5679));
  EXPECT_TRUE(port_open(4000));  // the demo home's cloud companion

  // The log file is written beside standard output.
  auto log_file = root / "state" / "com.brevaro.pelagodrama" / "glimmora.log";
  ASSERT_TRUE(fs::exists(log_file));
  std::stringstream log_text;
  log_text << std::ifstream(log_file).rdbuf();
  EXPECT_NE(log_text.str().find("[glimmora_viriv_mac_lib][I] [setup] glimmora-drama home: "), std::string::npos);

  // SIGTERM takes the same path as closing the window.
  shell.signal(SIGTERM);
  auto status = shell.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "shell did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << shell.output();
  EXPECT_EQ(shell.count("[shutdown] window close requested, killing servers"), 1u);
  EXPECT_EQ(shell.count("[shutdown] app exit requested"), 2u);
  EXPECT_GE(shell.count("[backend] terminated process group "), 2u);
  expect_nothing_left();
}

// The window's own Close Window and Quit actions, reached the way the desktop
// reaches them: GtkApplication exports its actions on the session bus.
TEST_F(AppTest, ClosingTheWindowOrQuittingLeavesNothingBehind) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (scripts/with-keyring.sh)";
  for (const char* action : {"close-window", "quit"}) {
    SCOPED_TRACE(action);
    ShellRun shell(root, kDemoHome.string());
    ASSERT_TRUE(shell.wait_for("[backend] [http] GET / 200", 90s)) << shell.output();
    auto called = glimmora::proc::run_capture(
        "/usr/bin/gdbus", {"call", "--session", "--dest", "com.brevaro.pelagodrama", "--object-path",
                           "/com/brevaro/pelagodrama", "--method", "org.gtk.Actions.Activate", action, "[]", "{}"});
    ASSERT_TRUE(called.has_value() && called->success()) << (called ? called->err : called.error().message);
    auto status = shell.wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "shell did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << shell.output();
    // Closing the window goes through the close handler; Quit asks for the
    // exit directly. Either way the children go exactly once.
    EXPECT_EQ(shell.count("[shutdown] window close requested, killing servers"),
              std::string(action) == "close-window" ? 1u : 0u);
    EXPECT_EQ(shell.count("[shutdown] app exit requested"), 2u);
    EXPECT_EQ(shell.count("[backend] terminated process group "), 2u);
    expect_nothing_left();
  }
}

// The first launch runs beside the window: a termination signal as it
// starts stops it, terminates whatever it had started and ends the process
// normally, without a set-up failure.
TEST_F(AppTest, TerminationWhileSetUpRunsLeavesNothingBehind) {
  ShellRun shell(root, kDemoHome.string());
  ASSERT_TRUE(shell.wait_for("[startup] set-up started", 60s)) << shell.output();
  shell.signal(SIGTERM);
  auto status = shell.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "shell did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << shell.output();
  EXPECT_EQ(shell.output().find("Failed to setup app"), std::string::npos) << shell.output();
  expect_nothing_left();
}

TEST_F(AppTest, SetupFailureEndsTheProcessWithTheTriedPlaces) {
  fs::create_directories(root / "empty-home");
  ShellRun shell(root, (root / "empty-home").string());
  // With a display the failure is also shown in a dialog; the process ends
  // once it is dismissed, as a user would.
  std::thread dismiss([pid = shell.pid()] {
    auto command = "bash " GLIMMORA_SOURCE_DIR "/tests/desktop/dismiss_failure_dialog.sh " + std::to_string(pid);
    (void)std::system(command.c_str());
  });
  auto status = shell.wait_exit(60s);
  dismiss.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
  EXPECT_NE(shell.output().find("Failed to setup app: error encountered during setup hook: 未找到 glimmora-drama 源码目录。"
                                "已尝试以下位置：\n  - $GLIMMORA_VIRIV_HOME: " +
                                (root / "empty-home").string()),
            std::string::npos)
      << shell.output();
  EXPECT_FALSE(port_open(5679));
}

TEST_F(AppTest, SecondLaunchRaisesTheFirstAndTouchesNothing) {
  ShellRun first(root, kDemoHome.string());
  ASSERT_TRUE(first.wait_for("[backend] bundled-node mode", 60s)) << first.output();
  ASSERT_TRUE(first.wait_for("[startup] load-finished", 60s)) << first.output();

  ShellRun second(root, kDemoHome.string());
  auto status = second.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << second.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.output();
  EXPECT_EQ(second.output().find("[backend] port 5679"), std::string::npos) << second.output();
  // The first instance's backend keeps running.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(first.count("[backend] terminated process group"), 0u);

  first.signal(SIGTERM);
  auto st = first.wait_exit(30s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
}

}  // namespace
