#pragma once
// Per-user places. On Linux they follow the XDG base directories, each joined
// with the application identifier; a macOS host maps them to
// ~/Library/Application Support and ~/Library/Caches.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace glimmora::paths {

// Fixed here rather than read from the configuration, so per-user paths never
// move when the configuration changes.
inline constexpr std::string_view kAppIdentifier = "com.brevaro.pelagodrama";

namespace fs = std::filesystem;

// $HOME when set and not empty, else the password-database entry.
std::optional<fs::path> home_dir();

// Platform base directories (without the identifier).
std::optional<fs::path> config_base();  // $XDG_CONFIG_HOME or ~/.config
std::optional<fs::path> data_base();    // $XDG_DATA_HOME or ~/.local/share
std::optional<fs::path> cache_base();   // $XDG_CACHE_HOME or ~/.cache
std::optional<fs::path> state_base();   // $XDG_STATE_HOME or ~/.local/state

// Base joined with the identifier.
std::optional<fs::path> app_data_dir();
std::optional<fs::path> app_cache_dir();
std::optional<fs::path> app_log_dir();

// Directory of the settings file: the configuration directory, else the home
// directory, else ".", joined with the identifier. Never fails.
fs::path per_user_dir();
fs::path settings_file();

// The backend's data root (database, "static", "backups"): the data directory
// joined with the identifier and "data", with "." standing in for the data
// directory when no home is known. Never fails.
fs::path data_root();
fs::path backups_dir();
fs::path storage_dir();

// The running executable's path as the OS reports it (/proc/self/exe),
// without resolving links.
std::optional<fs::path> executable_path();

// Directory with the application's installed resources.
std::optional<fs::path> resource_dir();

// The shell's folders and files hold settings, logs, the backend's database
// and snapshots: owner only, whatever the umask.
inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates a directory and all missing parents, each with mode 0700 whatever
// the umask. Existing folders at or below the application identifier are
// brought down to 0700 as well (earlier versions made them 0755).
bool create_dirs(const fs::path& dir, std::error_code& ec);

// A folder only this user can use, for files another user must not plant:
// made 0700 if missing; refused (with the reason) when it is a link or
// someone else's.
Result<void> private_dir(const fs::path& dir);

// Per-user run-time files (locks, records of running children):
// $XDG_RUNTIME_DIR when it is set and writable, else /tmp/glimmora-<uid>
// made private.
Result<fs::path> runtime_base();

}  // namespace glimmora::paths
