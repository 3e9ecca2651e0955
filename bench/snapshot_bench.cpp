// What a snapshot costs a backend that keeps writing: a separate writer
// process commits ~2500 rows/s in WAL mode (one row per transaction, an index
// on random text, 30000 rows kept) while the shell takes 100 snapshots of its
// database, 20 ms apart. The writer reports how long its commits took; the
// same writer without snapshots, for the same time, is the baseline.
//
//   build/bench/snapshot_bench [snapshots]
//
// Commit times include the writer's own checkpoints and whatever the machine
// does meanwhile: compare the two runs, not the absolute figures.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/data_dir.hpp"
#include "core/paths.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Writer {
  pid_t pid = -1;
  FILE* out = nullptr;

  explicit Writer(const fs::path& db) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(SQLITE_WRITER, SQLITE_WRITER, db.c_str(), "2500", "30000", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    out = ::fdopen(fds[0], "r");
    std::string ready = line();
    if (ready != "ready") {
      std::fprintf(stderr, "writer did not start: %s\n", ready.c_str());
      std::exit(1);
    }
  }
  std::string line() {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, out)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string stop() {
    ::kill(pid, SIGTERM);
    std::string last = line();
    ::waitpid(pid, nullptr, 0);
    std::fclose(out);
    return last;
  }
};

fs::path fresh_data_dir(const fs::path& root, const char* name) {
  const fs::path xdg = root / name;
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  const fs::path data = xdg / std::string(glimmora::paths::kAppIdentifier) / "data";
  fs::create_directories(data);
  return data;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int snapshots = argc > 1 ? std::atoi(argv[1]) : 100;
  char tmpl[] = "/tmp/glimmora-snapshot-bench.XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);

  // With snapshots.
  fs::path data = fresh_data_dir(root, "with");
  std::vector<double> taken;
  Clock::duration span{};
  std::string with_snapshots;
  {
    Writer writer(data / "pelago_viriv.db");
    const auto start = Clock::now();
    for (int i = 0; i < snapshots; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto began = Clock::now();
      glimmora::backend::prepare_data_dir();
      taken.push_back(ms(Clock::now() - began));
    }
    span = Clock::now() - start;
    with_snapshots = writer.stop();
  }

  // Baseline: the same writer for the same time, nothing else.
  data = fresh_data_dir(root, "without");
  std::string baseline;
  {
    Writer writer(data / "pelago_viriv.db");
    std::this_thread::sleep_for(span);
    baseline = writer.stop();
  }
  fs::remove_all(root);

  std::sort(taken.begin(), taken.end());
  std::printf("%d snapshots over %.1f s; snapshot median %.1f ms, max %.1f ms\n", snapshots, ms(span) / 1000,
              taken[taken.size() / 2], taken.back());
  std::printf("writer with snapshots:    %s\n", with_snapshots.c_str());
  std::printf("writer without snapshots: %s\n", baseline.c_str());
  return 0;
}
