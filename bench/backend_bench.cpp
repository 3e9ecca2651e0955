// Backend supervision: clearing a port nobody holds (the common start-up
// case), clearing a port held by a leftover listener that exits on SIGTERM;
// the time from the close request (kill_servers) until the last process of a
// well-behaved backend's groups is gone, for a plain node server and for the
// demo backend in each of the three modes (with the companion); the time from
// SIGKILL of the shell until its children are gone; and the shell's memory
// and reader CPU while a child floods its output.
//
// `backend_bench --standin <home> [sidecar]` is the shell stand-in that the
// SIGKILL case starts and kills.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend/output_reader.hpp"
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
proc::Child start_node(const std::string& script, const fs::path& cwd = fs::temp_directory_path()) {
  proc::SpawnOptions opts;
  opts.args = {"-e", script};
  opts.cwd = cwd;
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
  for (auto _ : state) benchmark::DoNotOptimize(backend::clear_port(port, {}));
}
BENCHMARK(BM_ClearPortFree)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ClearPortPoliteListener(benchmark::State& state) {
  const auto port = free_port();
  const std::string script = "require('net').createServer().listen(" + std::to_string(port) +
                             ", '127.0.0.1', () => console.log('ready'))";
  // A leftover of an earlier run: it works inside the source home.
  const fs::path home = fs::temp_directory_path() / ("glimmora-bench-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  for (auto _ : state) {
    auto listener = start_node(script, home);
    auto t0 = Clock::now();
    (void)backend::clear_port(port, backend::OwnedProcesses{.folders = {home}});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    (void)listener.wait();
  }
  fs::remove_all(home);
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

// --- The demo backend in each mode ----------------------------------------

const char* const kModeNames[] = {"BundledNode", "NpmSource", "Sidecar"};

fs::path demo_root() {
  if (const char* d = std::getenv("GLIMMORA_DEMO_DIR")) return d;
  return fs::path(GLIMMORA_SOURCE_DIR) / "demo";
}

// A source home for `mode` built from the demo (links, so nothing is copied):
// BundledNode is the demo home itself; the other two leave out the private
// runtime, and Sidecar gets a sidecar script that starts the demo backend.
struct ModeHome {
  fs::path home;
  std::optional<fs::path> sidecar;
  fs::path scratch;
};

std::optional<ModeHome> mode_home(int mode) {
  const fs::path demo = demo_root() / "glimmora-viriv";
  if (!fs::exists(demo / "backend" / "node_modules" / "tsx" / "dist" / "cli.mjs")) return std::nullopt;
  ModeHome h;
  h.scratch = fs::temp_directory_path() / ("glimmora-bench-" + std::to_string(::getpid()) + "-" + kModeNames[mode]);
  fs::remove_all(h.scratch);
  fs::create_directories(h.scratch / "xdg");
  if (mode == 0) {
    h.home = demo;
    return h;
  }
  h.home = h.scratch / "glimmora-viriv";
  fs::create_directories(h.home / "backend");
  fs::create_directory_symlink(demo / "frontend", h.home / "frontend");
  for (const char* entry : {"package.json", "node_modules", "src", "configs"})
    fs::create_symlink(demo / "backend" / entry, h.home / "backend" / entry);
  fs::create_directory_symlink(demo_root() / "cloud-server", h.scratch / "cloud-server");
  if (mode == 2) {
    h.sidecar = h.scratch / "glimmora-backend";
    std::ofstream(*h.sidecar) << "#!/bin/sh\nexec /usr/bin/node src/index.js\n";
    fs::permissions(*h.sidecar, fs::perms::owner_all);
  }
  return h;
}

bool backend_listening(const backend::SupervisorContents& contents) {
  for (auto& line : contents.logs->last(50))
    if (line.find("listening") != std::string::npos) return true;
  return false;
}

void wait_listening(const backend::SupervisorContents& contents) {
  for (int i = 0; i < 600 && !backend_listening(contents); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Close request (kill_servers) to the last process of every group gone.
void BM_KillServersDemo(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  auto h = mode_home(mode);
  if (!h) {
    state.SkipWithError("demo home not prepared (bash scripts/setup.sh)");
    return;
  }
  state.SetLabel(kModeNames[mode]);
  ::setenv("XDG_DATA_HOME", (h->scratch / "xdg").c_str(), 1);
  for (auto _ : state) {
    backend::SupervisorContents contents(std::make_shared<backend::LogBuffer>(), nullptr);
    if (!backend::spawn_servers(contents, h->home, h->sidecar)) {
      state.SkipWithError("launch failed");
      break;
    }
    wait_listening(contents);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the companion too
    std::vector<pid_t> groups;
    for (auto& c : contents.children) groups.push_back(c.pid());
    auto t0 = Clock::now();
    backend::kill_servers(contents);
    for (pid_t g : groups)
      while (!group_gone(g)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    state.counters["groups"] = static_cast<double>(groups.size());
  }
  fs::remove_all(h->scratch);
}
BENCHMARK(BM_KillServersDemo)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The process no longer runs (gone, or a zombie nobody reaped yet).
bool not_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Every process of the given groups, from /proc.
std::vector<pid_t> members(const std::vector<pid_t>& groups) {
  std::vector<pid_t> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto facts = proc::process_facts(std::stoi(name));
    if (facts && std::find(groups.begin(), groups.end(), facts->pgid) != groups.end()) out.push_back(std::stoi(name));
  }
  return out;
}

// SIGKILL of the shell (a stand-in that launched the demo) to every process
// of its children's groups no longer running.
void BM_ShellKilledDemo(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  auto h = mode_home(mode);
  if (!h) {
    state.SkipWithError("demo home not prepared (bash scripts/setup.sh)");
    return;
  }
  state.SetLabel(kModeNames[mode]);
  ::setenv("XDG_DATA_HOME", (h->scratch / "xdg").c_str(), 1);
  const auto self = fs::read_symlink("/proc/self/exe");
  for (auto _ : state) {
    proc::SpawnOptions opts;
    opts.args = {"--standin", h->home.string()};
    if (h->sidecar) opts.args.push_back(h->sidecar->string());
    opts.out = proc::Stdio::Pipe;
    auto shell = proc::spawn(self, opts);
    if (!shell) {
      state.SkipWithError("stand-in did not start");
      break;
    }
    int fd = shell->take_stdout();
    std::string line;
    for (char ch; ::read(fd, &ch, 1) == 1;) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      if (line.starts_with("ready")) break;
      line.clear();
    }
    std::vector<pid_t> groups;
    std::istringstream in(line.substr(5));
    for (pid_t p; in >> p;) groups.push_back(p);
    auto pids = members(groups);
    auto t0 = Clock::now();
    ::kill(shell->pid(), SIGKILL);
    (void)shell->wait();
    for (pid_t p : pids)
      while (!not_running(p) && Clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    state.counters["processes"] = static_cast<double>(pids.size());
    ::close(fd);
    for (pid_t g : groups) ::kill(-g, SIGKILL);  // anything left would spoil the next round
  }
  fs::remove_all(h->scratch);
}
BENCHMARK(BM_ShellKilledDemo)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// --- Output floods ---------------------------------------------------------

long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A child prints for GLIMMORA_FLOOD_SECONDS (default 20) as fast as it can:
// 2 MB lines (0), or 1 MB writes with no line feed at all (1). Reported: the
// shell's RSS above its idle size at the end and at its highest, the bytes
// read, and the shell's CPU per GB read (readers are the only busy threads).
void BM_OutputFlood(benchmark::State& state) {
  const bool lines = state.range(0) == 0;
  const int seconds = std::getenv("GLIMMORA_FLOOD_SECONDS") ? std::atoi(std::getenv("GLIMMORA_FLOOD_SECONDS")) : 20;
  state.SetLabel(lines ? "2 MB lines" : "1 MB writes, no line feed");
  const std::string writer =
      std::string("const b = Buffer.alloc(") + (lines ? "2000000" : "1000000") + ", 120);" +
      (lines ? "b[b.length - 1] = 10;" : "") + "let n = 0; const end = Date.now() + " + std::to_string(seconds * 1000) +
      "; const fs = require('fs');"
      "while (Date.now() < end) { fs.writeSync(1, b); n += b.length; }"
      "fs.writeSync(2, String(n));";
  for (auto _ : state) {
    const long idle = rss_kib();
    proc::SpawnOptions opts;
    opts.args = {"-e", writer};
    opts.out = proc::Stdio::Pipe;
    opts.err = proc::Stdio::Pipe;
    auto child = proc::spawn("/usr/bin/node", opts);
    auto logs = std::make_shared<backend::LogBuffer>();
    int err_fd = child->take_stderr();
    backend::attach_readers(*child, "backend", logs);  // stdout only; stderr read here
    const double cpu0 = cpu_seconds();
    long peak = idle;
    while (!child->try_wait()) {
      peak = std::max(peak, rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto written = proc::read_all(err_fd);
    ::close(err_fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader drains the pipe
    const double cpu = cpu_seconds() - cpu0;
    const double bytes = written ? std::stod(*written) : 0;
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
    state.counters["peak_above_idle_MiB"] = static_cast<double>(peak - idle) / 1024;
    state.counters["end_above_idle_MiB"] = static_cast<double>(rss_kib() - idle) / 1024;
    state.counters["GB_read"] = bytes / 1e9;
    state.counters["cpu_s_per_GB"] = bytes > 0 ? cpu / (bytes / 1e9) : 0;
    state.counters["buffer_MiB"] = static_cast<double>(logs->bytes()) / (1 << 20);
    state.counters["lines"] = static_cast<double>(logs->size());
  }
}
BENCHMARK(BM_OutputFlood)->DenseRange(0, 1)->Unit(benchmark::kSecond)->Iterations(1);

// The shell stand-in for BM_ShellKilledDemo: launches from a thread that
// ends, prints "ready <group>...", waits to be killed.
[[noreturn]] void standin(const char* home, const char* sidecar) {
  backend::SupervisorContents contents(std::make_shared<backend::LogBuffer>(), nullptr);
  bool ok = false;
  std::thread([&] {
    ok = backend::spawn_servers(contents, home, sidecar ? std::optional<fs::path>(sidecar) : std::nullopt).has_value();
  }).join();
  if (!ok) std::_Exit(1);
  wait_listening(contents);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string line = "ready";
  for (auto& c : contents.children) line += " " + std::to_string(c.pid());
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  glimmora::log::set_level(spdlog::level::warn);  // keep the report readable
  if (argc >= 3 && std::string_view(argv[1]) == "--standin") standin(argv[2], argc >= 4 ? argv[3] : nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
