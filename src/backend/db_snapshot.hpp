#pragma once
// A consistent copy of a live SQLite database, read through SQLite itself so
// that rows committed in the write-ahead log are included and a writer in
// another process is never blocked (a WAL reader holds no lock writers wait on).
#include <filesystem>

#include "core/error.hpp"

namespace glimmora::backend {

// Copies `db` into a new file at `to` (replacing it) as a self-contained
// database in rollback-journal mode: one file, no -wal/-shm beside it. The
// copy is written under a temporary name first, so `to` is either the old
// file or a complete snapshot. Never creates `db`.
Result<void> snapshot_database(const std::filesystem::path& db, const std::filesystem::path& to);

}  // namespace glimmora::backend
