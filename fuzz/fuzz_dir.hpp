#pragma once
// A scratch directory for targets that need real files, made once per run on
// tmpfs when there is one (fsync there is cheap) and removed at exit.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline const std::filesystem::path& fuzz_scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    std::string pattern = (std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp");
    pattern += "/glimmora-fuzz.XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fuzz_scratch_dir(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}
