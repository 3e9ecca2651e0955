// Snapshots of a database that another process keeps writing: every one must
// be a sound database holding every row committed before it began.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "backend/data_dir.hpp"
#include "core/paths.hpp"
#include "setup/test_env.hpp"
#include "sqlite_support.hpp"

namespace glimmora::backend {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::Sqlite;
using testing::TempDir;

// The writer fixture as a child process, its standard output on a pipe.
class Writer {
 public:
  Writer(const fs::path& db, int rows_per_second, int rows_to_start_with) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::string rate = std::to_string(rows_per_second), prefill = std::to_string(rows_to_start_with);
      ::execl(SQLITE_WRITER_FIXTURE, SQLITE_WRITER_FIXTURE, db.c_str(), rate.c_str(), prefill.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~Writer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  std::string line() {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, out_)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Stops the writer; returns its last line ("rows N longest_commit_us U").
  std::string finish() {
    ::kill(pid_, SIGTERM);
    std::string last = line();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    return last;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

std::string last_snapshot(const LogCapture& logs) {
  const std::string prefix = "[backup] snapshotted DB → ";
  std::string path;
  for (auto& t : logs.texts(log::kBackend))
    if (t.starts_with(prefix)) path = t.substr(prefix.size());
  return path;
}

TEST(SnapshotUnderLoad, EverySnapshotIsSoundAndComplete) {
  TempDir xdg;
  ScopedEnv env("XDG_DATA_HOME", xdg.path().string());
  const fs::path data = xdg / std::string(paths::kAppIdentifier) / "data";
  fs::create_directories(data);
  const fs::path db = data / "pelago_viriv.db";

  // A database of some megabytes, as after real use, that keeps its size.
  Writer writer(db, 2500, 30000);
  ASSERT_EQ(writer.line(), "ready");
  Sqlite watcher(db, SQLITE_OPEN_READONLY);

  constexpr int kSnapshots = 100;
  int unsound = 0, incomplete = 0;
  long long first_committed = -1, last_committed = 0;
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; i < kSnapshots; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Every row visible here is committed before the snapshot begins.
    const long long committed = watcher.integer("SELECT max(id) FROM rows");
    if (first_committed < 0) first_committed = committed;
    last_committed = committed;
    LogCapture logs;
    const auto began = std::chrono::steady_clock::now();
    prepare_data_dir();
    longest = std::max(longest, std::chrono::steady_clock::now() - began);
    const std::string snapshot = last_snapshot(logs);
    ASSERT_FALSE(snapshot.empty()) << "no snapshot taken in round " << i;

    // A torn copy may fail to open, fail the check, or read short.
    try {
      Sqlite copy(snapshot, SQLITE_OPEN_READONLY);
      auto check = copy.texts("PRAGMA integrity_check");
      if (check != std::vector<std::string>{"ok"}) {
        ++unsound;
        ADD_FAILURE() << "round " << i << ": integrity_check: " << check.at(0);
        continue;
      }
      // The oldest rows are deleted as new ones come: what is left must run
      // without a gap up to at least the last row committed before.
      const long long rows = copy.integer("SELECT count(*) FROM rows");
      const long long lowest = copy.integer("SELECT min(id) FROM rows");
      const long long highest = copy.integer("SELECT max(id) FROM rows");
      if (highest < committed || rows != highest - lowest + 1) {
        ++incomplete;
        ADD_FAILURE() << "round " << i << ": " << rows << " rows up to id " << highest << ", " << committed
                      << " committed before";
      }
    } catch (const std::exception& e) {
      ++unsound;
      ADD_FAILURE() << "round " << i << ": " << e.what();
    }
  }
  const std::string summary = writer.finish();
  EXPECT_EQ(unsound, 0);
  EXPECT_EQ(incomplete, 0);
  // The load was real: the writer kept committing throughout.
  EXPECT_GT(last_committed - first_committed, 1000);
  std::printf("[load] writer: %s; %lld rows committed during the snapshots; longest snapshot %lld ms\n",
              summary.c_str(), last_committed - first_committed,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));

  // Rotation still keeps seven.
  std::size_t kept = 0;
  for (auto& e : fs::directory_iterator(data / "backups"))
    if (e.path().extension() == ".db") ++kept;
  EXPECT_LE(kept, kSnapshotsKept);
}

}  // namespace
}  // namespace glimmora::backend
