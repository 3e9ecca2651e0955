/*
 * Wraps one SQLite connection for tests. The constructor opens the file or throws with the
 * library's message, exec runs statements whose rows are not needed, and texts and integer read
 * the first column of a query. Every failure becomes std::runtime_error carrying the SQL text. The
 * destructor closes the handle, and copying is deleted so it is closed only once.
 */
#pragma once
// A SQLite connection for tests: run statements, read one text column.
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace glimmora::testing {

class Sqlite {
 public:
  explicit Sqlite(const std::filesystem::path& file, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    // sqlite3_open_v2 can hand back a handle even when opening fails, so the message is read from
    // it and the handle closed before throwing.
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("open " + file.string() + ": " + msg);
    }
    // A locked database is retried for up to 5 s instead of failing at once with SQLITE_BUSY,
    // which matters while another process writes.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : "?";
      sqlite3_free(msg);
      throw std::runtime_error(sql + ": " + text);
    }
  }

  // First column of every row, as text ("" for NULL).
  std::vector<std::string> texts(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    return out;
  }

  // Converts the first row's text to a number. No rows makes at throw out_of_range, and a NULL,
  // read as "", makes stoll throw invalid_argument.
  long long integer(const std::string& sql) { return std::stoll(texts(sql).at(0)); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace glimmora::testing
