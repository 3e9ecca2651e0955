#pragma once
// The backend's data directory (database, "static", "backups") and the
// snapshot taken of the database before each launch on the private runtime.
#include <filesystem>

namespace glimmora::backend {

// Creates "static", snapshots the database with its -wal/-shm files into
// "backups" and rotates old snapshots (latest 7 kept). Never fails; returns
// the data directory.
std::filesystem::path prepare_data_dir();

}  // namespace glimmora::backend
