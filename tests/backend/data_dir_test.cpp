/*
 * Tests data directory preparation: how snapshot stamps are formatted, and what prepare_data_dir
 * does to backups/ under a temporary XDG_DATA_HOME. Each table case builds a real SQLite database,
 * sometimes with rows left in its -wal, and seeds backups/ with named files. It then checks which
 * names remain, which are rotated out and logged in order, and that any new snapshot is one
 * self-contained database. A last test runs two preparations within one second and expects the
 * second snapshot to replace the first.
 */
#include "backend/data_dir.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/paths.hpp"
#include "setup/test_env.hpp"
#include "sqlite_support.hpp"

namespace glimmora::backend {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::Sqlite;

// Returns the bare file names in dir. When the directory is missing, the error_code form leaves
// the iterator at its end instead of throwing, so the set comes back empty.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Zero-pads the stamp to ten digits, so snap(5) gives "pelago_viriv_0000000005.db". With a fixed
// width, lexical order of the names matches stamp order.
std::string snap(int stamp, const char* suffix = ".db") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "pelago_viriv_%010d%s", stamp, suffix);
  return buf;
}

TEST(DataDir, StampTable) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point when;
    const char* expect;
  };
  // Stamps are whole seconds since the epoch, written as ten digits. Times before the epoch, even
  // only 500 ms before, clamp to zero, and 1999 ms truncates down to 1.
  const Case cases[] = {
      {system_clock::time_point(seconds(-86400)), "0000000000"},
      {system_clock::time_point(milliseconds(-500)), "0000000000"},
      {system_clock::time_point(seconds(0)), "0000000000"},
      {system_clock::time_point(milliseconds(1999)), "0000000001"},
      {system_clock::time_point(seconds(1700000000)), "1700000000"},
      {system_clock::time_point(seconds(9000000000)), "9000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_stamp(c.when), c.expect);
}

// Each case prepares a data directory under its own XDG_DATA_HOME, runs the
// preparation once and compares the backups folder afterwards.
struct SnapshotCase {
  const char* name;
  // When false, the data directory gets no database at all.
  bool db = true;
  bool wal = false;        // rows committed in the -wal, not yet checkpointed
  bool not_sqlite = false;  // a database file that SQLite cannot read
  std::vector<std::string> existing;  // files already in backups/
  // backups is created as a plain file, so the folder cannot be made.
  bool backups_is_file = false;
  bool block_todays_snapshot = false;  // a directory where the new snapshot would go
  std::set<std::string> expect_kept;   // old names still present afterwards
  // Names that must be absent afterwards.
  std::set<std::string> expect_gone;
  std::vector<std::string> expect_rotated;  // "[backup] rotated out" names in order
  // Whether exactly one fresh .db snapshot must appear and be logged.
  bool expect_new_db = true;
};

TEST(DataDir, SnapshotTable) {
  std::vector<std::string> eight_with_companions;
  // Stamps 1 to 8, where 1, 2 and 5 also carry -wal and -shm files. This shows that companions
  // leave only together with their own snapshot.
  for (int i = 1; i <= 8; ++i) eight_with_companions.push_back(snap(i));
  for (int i : {1, 2, 5}) {
    eight_with_companions.push_back(snap(i, ".db-wal"));
    eight_with_companions.push_back(snap(i, ".db-shm"));
  }

  // The counts keep seven snapshots including the new one: eight old ones lose two and seven lose
  // one. "pelago_viriv_.db" matches the prefix and sorts before "pelago_viriv_0…" because '.'
  // orders before '0'. "pelago_viriv.db" lacks the underscore and is left alone. When the copy
  // fails, nothing is rotated, even with eight present.
  const std::vector<SnapshotCase> cases = {
      {.name = "first run: no database, no snapshot", .db = false, .expect_new_db = false},
      {.name = "database alone", .expect_new_db = true},
      {.name = "database with rows in its -wal: one self-contained snapshot", .wal = true},
      {.name = "not a database: no snapshot", .not_sqlite = true, .expect_new_db = false},
      {.name = "eight in, two oldest out with their -wal/-shm, seven left",
       .wal = true,
       .existing = eight_with_companions,
       .expect_kept = {snap(3), snap(4), snap(5), snap(5, ".db-wal"), snap(5, ".db-shm"), snap(6), snap(7), snap(8)},
       .expect_gone = {snap(1), snap(1, ".db-wal"), snap(1, ".db-shm"), snap(2), snap(2, ".db-wal"),
                       snap(2, ".db-shm")},
       .expect_rotated = {snap(1), snap(2)}},
      {.name = "seven in: the new one makes eight, the oldest goes",
       .existing = {snap(1), snap(2), snap(3), snap(4), snap(5), snap(6), snap(7)},
       .expect_kept = {snap(2), snap(7)},
       .expect_gone = {snap(1)},
       .expect_rotated = {snap(1)}},
      {.name = "an orphan -wal is never counted nor removed",
       .existing = {snap(0, ".db-wal"), snap(1), snap(2), snap(3), snap(4), snap(5), snap(6)},
       .expect_kept = {snap(0, ".db-wal"), snap(1)}},
      {.name = "the bare prefix sorts first and goes first",
       .existing = {"pelago_viriv_.db", snap(1), snap(2), snap(3), snap(4), snap(5), snap(6), "notes.txt",
                    "pelago_viriv.db"},
       .expect_kept = {snap(1), "notes.txt", "pelago_viriv.db"},
       .expect_gone = {"pelago_viriv_.db"},
       .expect_rotated = {"pelago_viriv_.db"}},
      {.name = "backups cannot be created: no snapshot", .backups_is_file = true, .expect_new_db = false},
      {.name = "database copy fails: no companions, no log line, no rotation",
       .wal = true,
       .existing = {snap(1), snap(2), snap(3), snap(4), snap(5), snap(6), snap(7), snap(8)},
       .block_todays_snapshot = true,
       .expect_kept = {snap(1), snap(2)},
       .expect_new_db = false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own data home, so no state carries over between cases.
    TempDir xdg;
    ScopedEnv env("XDG_DATA_HOME", xdg.path().string());
    const auto data = xdg / std::string(paths::kAppIdentifier) / "data";
    const auto backups = data / "backups";
    std::optional<Sqlite> writer;  // kept open so the -wal is not checkpointed away
    if (c.not_sqlite) write_file(data / "pelago_viriv.db", "main database");
    if (c.db && !c.not_sqlite) {
      fs::create_directories(data);
      writer.emplace(data / "pelago_viriv.db");
      writer->exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('main database')");
      if (c.wal) {
        // wal_autocheckpoint=0 stops SQLite from copying the -wal back on its own. While writer
        // stays open, the second row exists only in the -wal.
        writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES('in the wal')");
        ASSERT_TRUE(fs::exists(data / "pelago_viriv.db-wal"));
      }
    }
    const std::vector<std::string> expect_rows =
        c.wal ? std::vector<std::string>{"main database", "in the wal"} : std::vector<std::string>{"main database"};
    for (auto& name : c.existing) write_file(backups / name, name);
    if (c.backups_is_file) write_file(backups, "not a folder");
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> blocked;
    // Puts directories on the snapshot names for the next 30 seconds, so the copy fails even if
    // the run crosses seconds. These names are later left out of the fresh set.
    if (c.block_todays_snapshot)
      for (int s = 0; s < 30; ++s) {
        auto name = "pelago_viriv_" + snapshot_stamp(now + std::chrono::seconds(s)) + ".db";
        fs::create_directories(backups / name);
        blocked.insert(name);
      }

    LogCapture logs;
    // Besides returning the data path, preparation must create the static folder.
    EXPECT_EQ(prepare_data_dir(), data);
    EXPECT_TRUE(fs::is_directory(data / "static"));
    if (writer) {
      // Unchanged rows show the snapshot read the live database without altering it. The -wal must
      // still exist exactly when the case created one.
      EXPECT_EQ(writer->texts("SELECT v FROM t ORDER BY rowid"), expect_rows);  // the source is never touched
      EXPECT_EQ(fs::exists(data / "pelago_viriv.db-wal"), c.wal);
    }

    auto after = names_in(backups);
    for (auto& n : c.expect_kept) EXPECT_TRUE(after.count(n)) << n << " should remain";
    for (auto& n : c.expect_gone) EXPECT_FALSE(after.count(n)) << n << " should be gone";

    // Fresh names are those neither seeded nor blocked. The .db among them is the new snapshot.
    std::set<std::string> fresh;
    if (fs::is_directory(backups))
      for (auto& n : after)
        if (!std::count(c.existing.begin(), c.existing.end(), n) && !blocked.count(n)) fresh.insert(n);
    std::string new_db;
    for (auto& n : fresh)
      if (n.ends_with(".db")) new_db = n;
    EXPECT_EQ(!new_db.empty(), c.expect_new_db);
    if (!new_db.empty()) {
      // The snapshot alone holds every committed row, -wal included, and
      // reads back without any companion file.
      EXPECT_EQ(fresh, std::set<std::string>{new_db});
      {
        Sqlite copy(backups / new_db, SQLITE_OPEN_READONLY);
        EXPECT_EQ(copy.texts("SELECT v FROM t ORDER BY rowid"), expect_rows);
        EXPECT_EQ(copy.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // A journal mode of "delete" means the copy is not in WAL mode, so opening it neither
        // needs nor creates a -wal.
        EXPECT_EQ(copy.texts("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
      }
      EXPECT_FALSE(fs::exists(backups / (new_db + "-wal")));
      EXPECT_TRUE(logs.has(log::kBackend, spdlog::level::info,
                           "[backup] snapshotted DB → " + (backups / new_db).string()));
    }

    std::vector<std::string> rotated, snapshotted;
    for (auto& t : logs.texts(log::kBackend)) {
      // 21 is the length of "[backup] rotated out ", so what follows is the file name.
      if (t.starts_with("[backup] rotated out ")) rotated.push_back(t.substr(21));
      if (t.starts_with("[backup] snapshotted")) snapshotted.push_back(t);
    }
    EXPECT_EQ(rotated, c.expect_rotated);
    EXPECT_EQ(snapshotted.size(), c.expect_new_db ? 1u : 0u);
    if (!c.db) {
      // The first-run case must not create the backups folder at all.
      EXPECT_FALSE(fs::exists(backups));
    }
    if (c.expect_new_db && !c.block_todays_snapshot) {
      std::size_t dbs = 0;
      for (auto& n : after)
        if (n.ends_with(".db") && n.starts_with("pelago_viriv_")) ++dbs;
      // Counts every remaining prefixed .db against the limit, which rotation must keep to.
      EXPECT_LE(dbs, kSnapshotsKept);
    }
  }
}

// Two preparations in the same second share a stamp: the second overwrites
// the first's files and the count does not grow.
TEST(DataDir, SameSecondOverwrites) {
  TempDir xdg;
  ScopedEnv env("XDG_DATA_HOME", xdg.path().string());
  const auto data = xdg / std::string(paths::kAppIdentifier) / "data";
  fs::create_directories(data);
  // Recreates the table holding a single value, so a snapshot's contents show which preparation
  // wrote it.
  auto put = [&](const char* v) {
    Sqlite db(data / "pelago_viriv.db");
    db.exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t(v TEXT); INSERT INTO t VALUES('") + v + "')");
  };
  put("v1");
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto before = std::chrono::system_clock::now();
    prepare_data_dir();
    put("v2");
    prepare_data_dir();
    // If the clock moved into another second between before and now, the two preparations may have
    // used different stamps. In that case the result proves nothing, so the test resets and tries
    // again.
    auto stamp_before = snapshot_stamp(before);
    if (snapshot_stamp(std::chrono::system_clock::now()) != stamp_before) {
      fs::remove_all(data / "backups");  // crossed a second boundary: try again
      put("v1");
      continue;
    }
    auto names = names_in(data / "backups");
    // One file means the second snapshot took the same name and replaced the first. Its row "v2"
    // confirms which snapshot survived.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Sqlite(data / "backups" / *names.begin()).texts("SELECT v FROM t"), std::vector<std::string>{"v2"});
    return;
  }
  // Five attempts that all crossed a second boundary are treated as inconclusive, not as a
  // failure.
  GTEST_SKIP() << "clock kept crossing second boundaries";
}

}  // namespace
}  // namespace glimmora::backend
