/*
 * Resolves per-user folders from environment variables and the password database, and creates them
 * with owner-only permissions. Lookups return an empty optional when no home can be found, while
 * the functions returning plain paths fall back to "." instead. create_dirs walks a path one
 * component at a time, making each missing folder 0700 and tightening existing folders below the
 * application identifier. private_dir and runtime_base refuse a folder that is a link or is owned
 * by another user.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <string>
#include <vector>

namespace glimmora::paths {
namespace {

std::optional<std::string> nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// XDG says relative values are invalid and must be ignored.
std::optional<fs::path> xdg(const char* var, const char* fallback_under_home) {
  // A set variable with a relative path is treated as unset: XDG_DATA_HOME=data with HOME=/home/a
  // gives /home/a/.local/share.
  if (auto v = nonempty_env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_under_home;
}

std::optional<fs::path> with_id(std::optional<fs::path> base) {
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = nonempty_env("HOME")) return fs::path(*h);
  // sysconf returns -1 when it knows no limit; a 16384-byte buffer is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* out = nullptr;
  // The entry is used only when the lookup succeeds, finds a record, and that record has a
  // non-empty home directory.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
    return fs::path(out->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> config_base() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_base() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_base() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> state_base() { return xdg("XDG_STATE_HOME", ".local/state"); }

std::optional<fs::path> app_data_dir() { return with_id(data_base()); }
std::optional<fs::path> app_cache_dir() { return with_id(cache_base()); }
std::optional<fs::path> app_log_dir() { return with_id(state_base()); }

fs::path per_user_dir() {
  if (auto c = config_base()) return *c / kAppIdentifier;
  if (auto h = home_dir()) return *h / kAppIdentifier;
  return fs::path(".") / kAppIdentifier;
}

fs::path settings_file() { return per_user_dir() / "config.json"; }

fs::path data_root() {
  // Without a data base the root is relative to the current directory, for example
  // ./<identifier>/data.
  auto base = data_base().value_or(fs::path("."));
  return base / kAppIdentifier / "data";
}

fs::path backups_dir() { return data_root() / "backups"; }
fs::path storage_dir() { return data_root() / "static"; }

std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<fs::path> resource_dir() {
  // Installed layout: <prefix>/bin/glimmora with resources in <prefix>/share/glimmora.
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  // Goes two levels up from the executable, so /opt/x/bin/prog yields /opt/x/share followed by the
  // fixed folder name.
  return exe->parent_path().parent_path() / "share" / "glimmora";
}

namespace {

// A folder below the application identifier is the shell's own.
bool is_own_folder(const fs::path& dir) {
  // Whole path components are compared, so a folder whose name merely contains the identifier does
  // not count.
  for (const auto& part : dir)
    if (part == kAppIdentifier) return true;
  return false;
}

// Brings an own folder that an earlier version left open to others down to
// 0700; never follows a link and leaves other users' folders alone.
void restrict_existing(const fs::path& dir) {
  struct stat st{};
  // lstat does not follow links, so a link fails S_ISDIR and is left alone, as is a folder owned
  // by another effective user.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  // Only the mode bits are compared, so a folder already at exactly 0700 is not touched.
  if ((st.st_mode & 07777) != kPrivateDirMode) (void)::chmod(dir.c_str(), kPrivateDirMode);
}

}  // namespace

Result<void> private_dir(const fs::path& dir) {
  // EEXIST is accepted because the lstat check below decides whether an existing entry may be
  // used.
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
    return fail("cannot create " + dir.string() + ": " + std::generic_category().message(errno));
  struct stat st{};
  // lstat sees a planted link itself rather than its target, so a link at this path fails as not a
  // directory.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return fail(dir.string() + " is not a private directory");
  return {};
}

Result<fs::path> runtime_base() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The runtime directory is taken only when this process can write to it; its owner and mode are
  // not checked.
  if (runtime && *runtime && ::access(runtime, W_OK) == 0) return fs::path(runtime);
  // The fallback is named with the real uid, so uid 1000 gives a folder under /tmp whose name ends
  // in -1000.
  fs::path dir = "/tmp/glimmora-" + std::to_string(::getuid());
  if (auto made = private_dir(dir); !made) return std::unexpected(made.error());
  return dir;
}

bool create_dirs(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  fs::path at;
  // For /a/b the prefixes tried are /, /a and /a/b; mkdir on an existing prefix fails with EEXIST,
  // and the walk goes on.
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), kPrivateDirMode) == 0) {
      // mkdir's mode passes through the umask; the folder is private whatever it is.
      (void)::chmod(at.c_str(), kPrivateDirMode);
    } else if (errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    } else if (is_own_folder(at)) {
      restrict_existing(at);
    }
  }
  // Catches a last component that exists as a file, since mkdir's EEXIST cannot tell the two
  // apart. ec is set to not_a_directory only when is_directory itself reported no error.
  if (!fs::is_directory(dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

}  // namespace glimmora::paths
