/*
 * Gives tests scoped helpers that undo their own effects. TempDir makes a fresh directory and
 * deletes the whole tree when it is destroyed. ScopedEnv and ScopedCwd put back an environment
 * variable or the working directory, and LogCapture adds a sink to the shell's logger so tests can
 * query each line written while it exists. The free functions write, read or make executable a
 * file, and the writers create the parent directories first. Each scoped object undoes its work in
 * its destructor, so it must outlive the code it guards.
 */
#pragma once
// Test helpers shared by tests/setup and tests/backend: temporary directories,
// environment and working-directory changes that are undone afterwards, and a
// capture of the shell's log lines.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/log.hpp"

namespace glimmora::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer;
    // the non-const data() of a std::string provides one.
    std::string tmpl = (fs::temp_directory_path() / "glimmora-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // canonical resolves symbolic links and relative parts, so a temporary directory reached
    // through a linked temp root is stored by its real location.
    path_ = fs::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload ignores a failed removal instead of throwing from a destructor.
    fs::remove_all(path_, ec);
  }
  // A copy would make two objects remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  // The temporary stream writes and closes at the end of the statement. Binary mode writes the
  // bytes as given, and the default empty text leaves an empty or truncated file.
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads every byte to end of file. A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void make_executable(const fs::path& p, const std::string& script) {
  write_file(p, script);
  // replace sets exactly 0750: all rights for the owner, read and execute for the group, nothing
  // for others.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

// Sets (or unsets, with nullopt) a variable for the life of the object; the
// old value comes back afterwards. Values may be any bytes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is kept only if the variable was set. Otherwise old_ stays empty, and the
    // destructor unsets the variable instead of setting it to an empty string.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  // The old directory is read in the initializer, before the change. If dir cannot be entered,
  // current_path throws and the destructor never runs.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    std::error_code ec;
    // A failure to return, for example because the old directory was removed, is ignored.
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// Collects every log line written while it exists.
class LogCapture {
 public:
  // The sink is attached here and detached in the destructor, so only lines logged during this
  // object's life are kept.
  LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
  ~LogCapture() { log::remove_sink(sink_); }
  std::vector<LogLine> lines() const {
    // Locks because log calls can come from other threads while a test reads. Callers get a copy.
    std::lock_guard l(sink_->lines_mutex);
    return sink_->lines;
  }
  // Texts of every line from one logger target, in the order they arrived.
  std::vector<std::string> texts(std::string_view target) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.target == target) out.push_back(l.text);
    return out;
  }
  // True only when target, level and text all match exactly.
  bool has(std::string_view target, spdlog::level::level_enum level, std::string_view text) const {
    for (auto& l : lines())
      if (l.target == target && l.level == level && l.text == text) return true;
    return false;
  }
  // A substring search on the text alone, across every target and level.
  bool contains(std::string_view fragment) const {
    for (auto& l : lines())
      if (l.text.find(fragment) != std::string::npos) return true;
    return false;
  }

 private:
  // base_sink<std::mutex> already serializes calls to sink_it_. lines_mutex also covers the
  // readers that reach lines through lines().
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<LogLine> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard l(lines_mutex);
      // logger_name and payload are views into the message, so they are copied into owned strings
      // before the message goes away.
      lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                       std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace glimmora::testing
