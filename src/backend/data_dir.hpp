#pragma once
// The backend's data directory (database, "static", "backups") and the
// snapshot taken of the database before each launch on the private runtime.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace glimmora::backend {

inline constexpr std::size_t kSnapshotsKept = 7;
// Entries of the data directory that the backend is pointed at.
inline constexpr std::string_view kDatabaseName = "pelago_viriv.db";
inline constexpr std::string_view kStorageName = "static";

// Creates "static", snapshots the database (a consistent read through SQLite,
// including what is committed in its -wal) into "backups" and rotates old
// snapshots (latest 7 kept, with any -wal/-shm files of older ones). Never
// fails; returns the data directory.
std::filesystem::path prepare_data_dir();

// Whole seconds since the Unix epoch, zero-padded to at least 10 digits
// ("0000000000" for times before the epoch), so names sort by age.
std::string snapshot_stamp(std::chrono::system_clock::time_point when);

}  // namespace glimmora::backend
