// Backend supervision timings: clearing a port nobody holds (the common
// start-up case), clearing a port held by a listener that exits on SIGTERM,
// and the time from the close request (kill_servers) until the last process
// of a well-behaved backend's group is gone: a plain node server, and the demo
// backend on its private runtime when the demo home is prepared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "backend/port_clearing.hpp"
#include "backend/supervisor.hpp"
#include "core/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace glimmora;
using Clock = std::chrono::steady_clock;

std::uint16_t free_port() {
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    auto port = ntohs(addr.sin_port);
    if (port != 5679 && port != 4000) return port;
  }
}

bool group_gone(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

// A node process in its own group that prints "ready" once it runs `script`.
proc::Child start_node(const std::string& script) {
  proc::SpawnOptions opts;
  opts.args = {"-e", script};
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Null;
  opts.new_process_group = true;
  auto child = proc::spawn("/usr/bin/node", opts);
  if (!child) return {};
  int fd = child->take_stdout();
  char buf[64];
  (void)::read(fd, buf, sizeof buf);  // blocks until "ready"
  ::close(fd);
  return std::move(*child);
}

void BM_ClearPortFree(benchmark::State& state) {
  const auto port = free_port();
  for (auto _ : state) benchmark::DoNotOptimize(backend::clear_port(port));
}
BENCHMARK(BM_ClearPortFree)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ClearPortPoliteListener(benchmark::State& state) {
  const auto port = free_port();
  const std::string script = "require('net').createServer().listen(" + std::to_string(port) +
                             ", '127.0.0.1', () => console.log('ready'))";
  for (auto _ : state) {
    auto listener = start_node(script);
    auto t0 = Clock::now();
    (void)backend::clear_port(port);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    (void)listener.wait();
  }
}
BENCHMARK(BM_ClearPortPoliteListener)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Close request to last process gone, for a node server that exits on SIGTERM.
void BM_KillServersNodeServer(benchmark::State& state) {
  const std::string script = "require('http').createServer(() => {}).listen(0, '127.0.0.1', () => console.log('ready'))";
  for (auto _ : state) {
    backend::SupervisorContents contents(std::make_shared<backend::LogBuffer>(), nullptr);
    contents.children.push_back(start_node(script));
    const pid_t pgid = contents.children.back().pid();
    auto t0 = Clock::now();
    backend::kill_servers(contents);
    while (!group_gone(pgid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_KillServersNodeServer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The demo backend (BundledNode, with the companion when its directory is
// there), started with spawn_servers on the fixed ports 5679 and 4000.
void BM_KillServersDemoBackend(benchmark::State& state) {
  const fs::path home = fs::path(GLIMMORA_SOURCE_DIR) / "demo" / "glimmora-viriv";
  if (!fs::exists(home / "backend" / "node_modules" / "tsx" / "dist" / "cli.mjs")) {
    state.SkipWithError("demo home not prepared (bash scripts/setup.sh)");
    return;
  }
  const fs::path xdg = fs::temp_directory_path() / ("glimmora-bench-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  for (auto _ : state) {
    backend::SupervisorContents contents(std::make_shared<backend::LogBuffer>(), nullptr);
    if (!backend::spawn_servers(contents, home, std::nullopt)) {
      state.SkipWithError("launch failed");
      break;
    }
    // Running once the backend says it listens.
    for (int i = 0; i < 600; ++i) {
      bool up = false;
      for (auto& line : contents.logs->last(50)) up |= line.find("listening") != std::string::npos;
      if (up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<pid_t> groups;
    for (auto& c : contents.children) groups.push_back(c.pid());
    auto t0 = Clock::now();
    backend::kill_servers(contents);
    for (pid_t g : groups)
      while (!group_gone(g)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::error_code ec;
  fs::remove_all(xdg, ec);
}
BENCHMARK(BM_KillServersDemoBackend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  glimmora::log::set_level(spdlog::level::warn);  // keep the report readable
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
