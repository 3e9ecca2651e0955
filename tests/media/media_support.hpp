#pragma once
// Shared pieces of the media tests: a stand-in for the event loop, temporary
// directories, tiny media files generated with the real ffmpeg, and a wrapper
// ffmpeg that records every run.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/task_pool.hpp"
#include "main_queue.hpp"

namespace glimmora::media::testing {

namespace fs = std::filesystem;

using glimmora::testing::MainQueue;

// A fresh directory under the system temp dir, removed with the object.
struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The real ffmpeg (found on PATH).
const fs::path& real_ffmpeg();

// Media generated once per test program with lavfi sources.
struct Media {
  fs::path dir;
  fs::path clip;          // 320x240, 3 s, H.264 video + AAC audio
  fs::path video_only;    // 320x240, 1 s, no audio stream
  fs::path ramp;          // 2 s mono 8 kHz WAV, a 300 Hz tone getting louder
  fs::path three;         // WAV with exactly three samples: 1000, -20000, 5000
  fs::path silence;       // 1 s of digital silence, 8 kHz WAV
  fs::path not_media;     // a text file
  fs::path a_directory;   // a directory
  std::vector<fs::path> odd_names;  // copies of the clip: spaces, quotes, "|", non-ASCII
};
const Media& media();

// Runs the real ffmpeg to completion, returns its standard output (asserts success).
std::string run_ffmpeg_capture(const std::vector<std::string>& args);

// An ffmpeg stand-in that appends "start <pid>" and "end <pid> <status>" lines
// to a log around a run of the real ffmpeg and keeps each run's arguments.
// `prelude` is shell code run first (e.g. flooding standard error).
struct FfmpegRecorder {
  fs::path dir;
  fs::path program;  // the wrapper script to hand to an engine
  fs::path log;

  explicit FfmpegRecorder(const fs::path& where, const std::string& prelude = "");
  std::size_t runs() const;                       // "start" lines so far
  std::size_t max_concurrent() const;             // most runs between a start and its end
  std::vector<std::vector<std::string>> args() const;  // per run, in start order
};

// A script with the given body (after "#!/bin/sh"), made executable.
fs::path write_script(const fs::path& path, const std::string& body);

// MD5 of a text as `md5sum` prints it: an independent check of the cache names.
std::string md5sum_tool(const std::string& text);

std::string read_file(const fs::path& p);

// True once the process has ended (gone, or a zombie waiting for its reaper),
// allowing a signalled process up to 10 s to go.
bool process_gone(pid_t pid);
void write_file(const fs::path& p, const std::string& bytes);

}  // namespace glimmora::media::testing
