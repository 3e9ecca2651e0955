#pragma once
// One engine's ffmpeg runs: each child in a process group of its own, with a
// stall watchdog, and every running child reachable for termination at
// shutdown.
//
// Progress is what ffmpeg writes on standard output. For waveforms that is
// the decoded samples, which flow for as long as decoding moves, so no extra
// argument or descriptor is needed and a source that blocks (a FIFO, a hung
// mount) shows as silence on the pipe. A thumbnail's output is one file
// written at the very end, and ffmpeg's `-progress` reports only start once
// the output is set up, i.e. after the frame has been decoded; neither says
// anything during the only long phase, so for thumbnails the stall window
// simply runs from the start.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace glimmora::media {

// How long an ffmpeg run may go without output before it counts as stalled.
inline constexpr std::chrono::milliseconds kDefaultStallTimeout{30000};

// "ffmpeg made no progress for 30 s and was stopped".
std::string stalled_text(std::chrono::milliseconds stall);
// The answer of every run that was stopped, or never started, by shutdown.
inline constexpr const char* kStoppedText = "ffmpeg stopped: the shell is shutting down";

struct FfmpegRun {
  enum class Outcome { Exited, Stalled, Stopped, SpawnFailed, ReadFailed, WaitFailed };
  Outcome outcome = Outcome::Exited;
  int status = 0;     // raw wait status, for Exited
  std::string error;  // the system's text, for the *Failed outcomes
};

// How an engine words the failures of a run, and the tag of its log lines.
struct RunTexts {
  const char* tag;    // "[thumb]"
  const char* spawn;  // "spawn ffmpeg: "
  const char* read;
  const char* wait;
};

class FfmpegRunner {
 public:
  // Reads once from ffmpeg's standard output: bytes read, 0 at the end of
  // the stream, or the system's error.
  using Reader = std::function<Result<std::size_t>(int fd)>;

  FfmpegRunner(std::filesystem::path program, std::chrono::milliseconds stall);
  FfmpegRunner(const FfmpegRunner&) = delete;
  FfmpegRunner& operator=(const FfmpegRunner&) = delete;
  ~FfmpegRunner() { stop_all(); }

  // Runs ffmpeg with standard input and error on the null device and its
  // standard output on a pipe handed to `read` (discarded when empty). Blocks
  // until the child has ended and been reaped.
  FfmpegRun run(const std::vector<std::string>& args, const Reader& read = {});

  // The wait status of a run that exited, or its failure in the engine's
  // words: a stall (also logged as a warning naming `src`), a shutdown, or
  // the system's error after the engine's prefix.
  Result<int> exit_status(const FfmpegRun& run, const RunTexts& texts, const std::string& src) const;

  // Shutdown: kills every running child's group, refuses later runs, and
  // waits (briefly) until the killed children are reaped.
  void stop_all();
  bool stopping() const;

  const std::filesystem::path& program() const { return program_; }
  std::chrono::milliseconds stall() const { return stall_; }

 private:
  struct Running {
    pid_t pid;
    bool reaped = false;
    bool stopped = false;
  };
  void kill_group(Running& r);  // with mutex_ held

  const std::filesystem::path program_;
  const std::chrono::milliseconds stall_;
  mutable std::mutex mutex_;
  std::condition_variable reaped_cv_;
  std::vector<std::shared_ptr<Running>> running_;
  bool stopping_ = false;
};

}  // namespace glimmora::media
