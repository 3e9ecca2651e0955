// The shell's own folders are 0700 and its files 0600 whatever the umask,
// including folders and files an earlier version left open to others.
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "backend/data_dir.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell_fixture.hpp"

namespace glimmora::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "com.brevaro.pelagodrama";

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // 01000000 lies outside the 07777 mask, so a missing path can never equal an expected mode.
  // lstat reports a symbolic link itself, not its target.
  if (::lstat(p.c_str(), &st) != 0) return 01000000;  // "missing", never a mode
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  return st.st_mode & 07777;
}

// The usual desktop umask, restored afterwards.
struct Umask {
  mode_t old;
  // umask returns the previous mask, which the destructor puts back.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

// A failing ASSERT in a void helper only returns from the helper. The test goes on and fails later
// on the modes.
void make_database(const fs::path& file) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Writes a real SQLite file with one table and row, so preparing storage has a database to
  // snapshot into backups.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(v); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Returns the greatest .db file name in byte order, or an empty string when there is none.
std::string newest_snapshot(const fs::path& backups) {
  std::string newest;
  for (auto& e : fs::directory_iterator(backups))
    if (e.path().extension() == ".db") newest = std::max(newest, e.path().filename().string());
  return newest;
}

// before recreates leftover state, act runs one command, and expect builds the path and mode pairs
// after act, so it can find a snapshot name that only exists then.
struct Case {
  const char* name;
  std::function<void(ShellFixture&)> before;  // what an earlier version left behind
  std::function<void(ShellFixture&)> act;
  std::function<std::vector<std::pair<fs::path, unsigned>>(ShellFixture&)> expect;
};

// All cases share one fixture. The config and data homes are wiped before each case so one case's
// files do not carry over.
TEST_F(ShellFixture, PrivateFoldersAndFilesWhateverTheUmask) {
  const std::vector<Case> cases = {
      {"settings written on a fresh installation", nullptr,
       [](ShellFixture& f) { ASSERT_TRUE(f.call("set_user_config_key", {{"key", "channel"}, {"value", "beta"}})); },
       [](ShellFixture& f) {
         return std::vector<std::pair<fs::path, unsigned>>{{f.config_home() / kId, 0700},
                                                           {f.settings_file(), 0600}};
       }},
      {"settings folder and file left open by an earlier version",
       [](ShellFixture& f) {
         fs::create_directories(f.config_home() / kId);
         // 0755 and 0644 are what an earlier version would have left. They are set explicitly so
         // the case does not depend on the umask in force when the files were created.
         fs::permissions(f.config_home() / kId, fs::perms(0755));
         testing::write_file(f.settings_file(), "{}");
         fs::permissions(f.settings_file(), fs::perms(0644));
       },
       [](ShellFixture& f) { ASSERT_TRUE(f.call("set_user_config_key", {{"key", "channel"}, {"value", "beta"}})); },
       [](ShellFixture& f) {
         return std::vector<std::pair<fs::path, unsigned>>{{f.config_home() / kId, 0700},
                                                           {f.settings_file(), 0600}};
       }},
      {"data folder, storage, backups and snapshot",
       [](ShellFixture& f) {
         fs::create_directories(f.data_home() / kId / "data");
         fs::permissions(f.data_home() / kId, fs::perms(0755));
         fs::permissions(f.data_home() / kId / "data", fs::perms(0755));
         // The database sits where preparing storage looks for it. The copy in backups is expected
         // to be 0600.
         make_database(f.data_home() / kId / "data" / "pelago_viriv.db");
       },
       [](ShellFixture& f) { ASSERT_TRUE(f.call("app_storage_root")); },
       [](ShellFixture& f) {
         const auto data = f.data_home() / kId / "data";
         return std::vector<std::pair<fs::path, unsigned>>{
             {f.data_home() / kId, 0700},
             {data, 0700},
             {data / "static", 0700},
             {data / "backups", 0700},
             {data / "backups" / newest_snapshot(data / "backups"), 0600}};
       }},
      {"backups folder opened before any snapshot", nullptr,
       [](ShellFixture& f) { ASSERT_TRUE(f.call("open_backups_folder")); },
       [](ShellFixture& f) {
         return std::vector<std::pair<fs::path, unsigned>>{{f.data_home() / kId, 0700},
                                                           {f.data_home() / kId / "data" / "backups", 0700}};
       }},
      {"cache folders", nullptr,
       [](ShellFixture& f) {
         std::error_code ec;
         // create_dirs makes every missing level private, including the cache folder itself, which
         // did not exist under the temporary home.
         ASSERT_TRUE(paths::create_dirs(f.home.path() / "cache" / kId / "thumbs", ec));
         ASSERT_TRUE(paths::create_dirs(f.home.path() / "cache" / kId / "waveforms", ec));
       },
       [](ShellFixture& f) {
         return std::vector<std::pair<fs::path, unsigned>>{{f.home.path() / "cache", 0700},
                                                           {f.home.path() / "cache" / kId, 0700},
                                                           {f.home.path() / "cache" / kId / "thumbs", 0700},
                                                           {f.home.path() / "cache" / kId / "waveforms", 0700}};
       }},
  };

  // Under a 022 umask a plain mkdir gives 0755 and a new file 0644, so the expected 0700 and 0600
  // modes can only come from the shell's own settings.
  Umask usual(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_home());
    fs::remove_all(data_home());
    if (c.before) c.before(*this);
    c.act(*this);
    for (auto& [path, mode] : c.expect(*this)) EXPECT_EQ(mode_of(path), mode) << path;
  }
}

// A folder outside the application's own is created private but never
// changed when it already exists.
TEST_F(ShellFixture, OthersFoldersAreLeftAsTheyAre) {
  Umask usual(022);
  // An existing folder outside the application's tree, opened to others.
  fs::create_directories(home.path() / "shared");
  fs::permissions(home.path() / "shared", fs::perms(0755));
  std::error_code ec;
  // Creates two new levels below the shared folder, which must keep its mode.
  ASSERT_TRUE(paths::create_dirs(home.path() / "shared" / kId / "x", ec));
  EXPECT_EQ(mode_of(home.path() / "shared"), 0755u);
  EXPECT_EQ(mode_of(home.path() / "shared" / kId), 0700u);
  EXPECT_EQ(mode_of(home.path() / "shared" / kId / "x"), 0700u);
}

// The log file, and the new file after each rotation.
TEST(PrivateLog, FileAndRotationsAreOwnerOnly) {
  testing::TempDir state;
  Umask usual(022);
  const fs::path file = state.path() / kId / "glimmora.log";
  log::init(file);
  // 600 lines of 100 bytes are at least 60000 bytes, so at least one rotation leaves a
  // glimmora.1.log.
  for (int i = 0; i < 600; ++i) log::info(log::kApp, std::string(100, 'x'));  // past 40000 bytes
  // Flushing first makes sure the writes, and the rotation they cause, are done before the modes
  // are read.
  log::flush();
  EXPECT_EQ(mode_of(state.path() / kId), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(state.path() / kId / "glimmora.1.log"), 0600u);
}

}  // namespace
}  // namespace glimmora::shell
