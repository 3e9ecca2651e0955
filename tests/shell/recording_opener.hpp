#pragma once
// A stand-in for the system opener: an "xdg-open" script placed first on
// PATH that records how it was started (one file per run), so tests see
// exactly what the shell handed to the opener.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/test_env.hpp"

namespace glimmora::testing {

namespace fs = std::filesystem;

class RecordingOpener {
 public:
  RecordingOpener() {
    fs::create_directories(bin());
    fs::create_directories(log());
    std::ofstream(bin() / "xdg-open") << "#!/bin/sh\n"
                                         "t=\"$GLIMMORA_OPENER_LOG/.$$\"\n"
                                         "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$t\"\n"
                                         "mv \"$t\" \"$GLIMMORA_OPENER_LOG/$$.run\"\n";
    ::chmod((bin() / "xdg-open").c_str(), 0755);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
    ::setenv("GLIMMORA_OPENER_LOG", log().c_str(), 1);
  }
  ~RecordingOpener() { ::setenv("PATH", old_path_.c_str(), 1); }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path log() const { return dir_.path() / "log"; }
  const std::string& old_path() const { return old_path_; }

  // Arguments of every finished run so far, in no particular order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : fs::directory_iterator(log())) {
      if (e.path().extension() != ".run") continue;
      std::ifstream in(e.path());
      std::string line;
      std::getline(in, line);
      std::vector<std::string> args;
      for (int n = std::stoi(line); n > 0 && std::getline(in, line); --n) args.push_back(line);
      out.push_back(args);
    }
    return out;
  }

  // Waits until `n` runs have finished (the opener is never waited for by the
  // shell, so its record appears a moment after the command returned).
  std::vector<std::vector<std::string>> wait_for_runs(std::size_t n) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto r = runs();
      if (r.size() >= n || std::chrono::steady_clock::now() > deadline) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void clear() const {
    for (const auto& e : fs::directory_iterator(log())) fs::remove(e.path());
  }

 private:
  TempDir dir_;
  std::string old_path_;
};

}  // namespace glimmora::testing
