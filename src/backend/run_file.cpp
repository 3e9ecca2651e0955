/*
 * Keeps the run file in step with the children the shell starts. record_child adds a line and
 * forget_child removes one. Each holds a process-wide mutex, reads the whole file, drops records
 * whose group is gone, and writes the list back through a temporary file renamed over the
 * original.
 */
#include "backend/run_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

namespace glimmora::backend {
namespace {

namespace fs = std::filesystem;

// The lock orders read-modify-write only among threads of this process; another process writing
// the same file is not held back.
std::mutex file_mutex;  // one writer at a time within the shell

// The record still stands for a group that may hold a port: its leader runs
// (the same process), or the group has members left.
bool still_there(const RunRecord& r) {
  // A live process with the recorded pid and start time is the original leader; a differing start
  // time means the pid was reused.
  if (auto facts = proc::process_facts(r.pid); facts && facts->start_time == r.start_time) return true;
  // A negative pid with signal 0 probes the whole group without signalling it; EPERM means members
  // exist but cannot be signalled, so the record is kept.
  return ::kill(-r.pid, 0) == 0 || errno == EPERM;
}

void write_records(const fs::path& file, const std::vector<RunRecord>& records) {
  // Renaming a finished temporary file over the real one means readers see the old list or the new
  // one, never a partial write.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) {
      log::warn(log::kBackend, "[backend] cannot write " + tmp.string());
      return;
    }
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    for (const auto& r : records) out << r.pid << ' ' << r.start_time << ' ' << r.name << '\n';
  }
  std::error_code ec;
  // A failed rename is logged, not thrown, and leaves the previous file as it was.
  fs::rename(tmp, file, ec);
  if (ec) log::warn(log::kBackend, "[backend] cannot write " + file.string() + ": " + ec.message());
}

}  // namespace

std::optional<fs::path> default_run_file() {
  // The folder is private: a planted record would name a victim.
  auto base = paths::runtime_base();
  if (!base) return std::nullopt;
  fs::path dir = *base / std::string(paths::kAppIdentifier);
  if (!paths::private_dir(dir)) return std::nullopt;
  return dir / "children";
}

std::vector<RunRecord> read_run_file(const fs::path& file) {
  std::vector<RunRecord> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    RunRecord r;
    // Lines lacking a field or with pid 0 or below are skipped, so "123 456" is dropped; name is
    // one whitespace-free token. A missing file yields an empty list.
    if (fields >> r.pid >> r.start_time >> r.name && r.pid > 0) out.push_back(r);
  }
  return out;
}

void record_child(const fs::path& file, pid_t pid, const std::string& name) {
  auto facts = proc::process_facts(pid);
  // Without its start time a later run could not tell this child from a reused pid, so a child
  // that cannot be looked up is not recorded.
  if (!facts) return;
  std::lock_guard lock(file_mutex);
  std::vector<RunRecord> records;
  for (auto& r : read_run_file(file))
    if (r.pid != pid && still_there(r)) records.push_back(r);
  records.push_back({pid, facts->start_time, name});
  write_records(file, records);
}

void forget_child(const fs::path& file, pid_t pid) {
  std::lock_guard lock(file_mutex);
  auto records = read_run_file(file);
  auto kept = records;
  std::erase_if(kept, [&](const RunRecord& r) { return r.pid == pid || !still_there(r); });
  // The file is rewritten only when a record was removed, so an unknown pid leaves it untouched.
  if (kept.size() != records.size()) write_records(file, kept);
}

}  // namespace glimmora::backend
