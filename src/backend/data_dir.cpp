#include "backend/data_dir.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "backend/db_snapshot.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSnapshotPrefix = "pelago_viriv_";

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Snapshot files are the ".db" ones; their -wal/-shm files follow them.
bool is_snapshot_name(const std::string& name) {
  return utf8::lossy(name).size() > 12 && name.starts_with(kSnapshotPrefix) && name.ends_with(".db");
}

void rotate(const fs::path& backups) {
  std::error_code ec;
  fs::directory_iterator it(backups, ec);
  if (ec) return;
  std::vector<std::string> snapshots;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (is_snapshot_name(name)) snapshots.push_back(std::move(name));
  }
  if (snapshots.size() <= kSnapshotsKept) return;
  std::sort(snapshots.begin(), snapshots.end());  // fixed-width stamps: oldest first
  for (std::size_t i = 0; i < snapshots.size() - kSnapshotsKept; ++i) {
    const std::string& name = snapshots[i];
    const std::string stem = name.substr(0, name.size() - 3);
    for (const char* suffix : {".db", ".db-wal", ".db-shm"}) {
      auto file = backups / (stem + suffix);
      if (entry_exists(file)) fs::remove(file, ec);
    }
    log::info(log::kBackend, "[backup] rotated out " + utf8::lossy(name));
  }
}

// An app_storage_root call may overlap a restart's preparation; one at a time
// keeps two snapshots from rotating each other's files away mid-copy.
std::mutex& preparation_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string snapshot_stamp(std::chrono::system_clock::time_point when) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  return fmt::format("{:010}", secs);
}

fs::path prepare_data_dir() {
  std::lock_guard lock(preparation_mutex());
  const fs::path data = paths::data_root();
  std::error_code ec;
  paths::create_dirs(data / kStorageName, ec);

  const fs::path db = data / kDatabaseName;
  if (!entry_exists(db)) return data;

  const fs::path backups = data / "backups";
  if (!paths::create_dirs(backups, ec)) return data;

  const std::string stamp = snapshot_stamp(std::chrono::system_clock::now());
  const fs::path snapshot = backups / (std::string(kSnapshotPrefix) + stamp + ".db");
  // Read through SQLite while the backend may be writing: what is committed
  // in its -wal goes into the one snapshot file, so no -wal/-shm copies.
  if (!snapshot_database(db, snapshot)) return data;  // "backup copy db: ..." goes nowhere
  for (const char* suffix : {"-wal", "-shm"}) {
    // An older snapshot of the same second may have left companions.
    fs::remove(fs::path(snapshot.string() + suffix), ec);
  }
  log::info(log::kBackend, "[backup] snapshotted DB → " + snapshot.string());

  rotate(backups);
  return data;
}

}  // namespace glimmora::backend
