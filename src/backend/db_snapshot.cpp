#include "backend/db_snapshot.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <memory>
#include <string>

#include "core/paths.hpp"
#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace glimmora::backend {
namespace fs = std::filesystem;
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

struct FinishBackup {
  void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};

// How long a read may wait on a writer's brief exclusive moments (WAL
// recovery, a checkpoint resetting the log).
constexpr int kBusyTimeoutMs = 3000;

std::string db_error(sqlite3* db, int rc) {
  return db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc));
}

Result<DbHandle> open(const fs::path& file, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) return fail(db_error(raw, rc));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

Result<void> exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return {};
  std::string text = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return fail(text);
}

void sync_file(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

// SQLite gives a new database file 0644 before the umask, and its journal the
// database's mode: an empty file made first keeps both owner-only.
Result<void> create_private(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, paths::kPrivateFileMode));
  if (!fd) return fail(std::error_code(errno, std::generic_category()).message());
  (void)::fchmod(fd.get(), paths::kPrivateFileMode);
  return {};
}

Result<void> copy_into(const fs::path& db, const fs::path& tmp) {
  // Read-only, and no checkpoint when this connection closes: the live
  // files stay exactly as the backend left them.
  DbHandle source = TRY(open(db, SQLITE_OPEN_READONLY));
  sqlite3_db_config(source.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  TRY(create_private(tmp));
  DbHandle dest = TRY(open(tmp, SQLITE_OPEN_READWRITE));
  {
    std::unique_ptr<sqlite3_backup, FinishBackup> backup(sqlite3_backup_init(dest.get(), "main", source.get(), "main"));
    if (!backup) return fail(sqlite3_errmsg(dest.get()));
    // One step copies every page inside one read transaction of the source:
    // a single consistent state, whatever commits meanwhile.
    int rc = sqlite3_backup_step(backup.get(), -1);
    if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
    rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(dest.get()));
  }
  source.reset();
  // The pages carry the source's WAL flag; a snapshot is one standalone file.
  return exec(dest.get(), "PRAGMA journal_mode=DELETE");
}

}  // namespace

Result<void> snapshot_database(const fs::path& db, const fs::path& to) {
  static std::atomic<unsigned> counter{0};
  // Not named like a snapshot ("….db"), so rotation never counts it.
  const fs::path tmp = to.parent_path() / ("." + to.filename().string() + "." + std::to_string(::getpid()) + "." +
                                           std::to_string(counter++) + ".partial");
  auto remove_tmp = [&] {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(tmp.string() + suffix, ec);
  };
  remove_tmp();
  ScopeGuard leave_nothing_behind = remove_tmp;
  TRY(copy_into(db, tmp));
  sync_file(tmp);
  std::error_code ec;
  fs::rename(tmp, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace glimmora::backend
