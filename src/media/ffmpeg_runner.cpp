#include "media/ffmpeg_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace glimmora::media {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string stalled_text(std::chrono::milliseconds stall) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(stall.count()) / 1000.0);
  return std::string("ffmpeg made no progress for ") + seconds + " s and was stopped";
}

FfmpegRunner::FfmpegRunner(fs::path program, std::chrono::milliseconds stall)
    : program_(std::move(program)), stall_(stall) {}

bool FfmpegRunner::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void FfmpegRunner::kill_group(Running& r) {
  // Only while the leader is unreaped: until then its pid, and so the group
  // id, cannot belong to anyone else.
  if (!r.reaped) ::kill(-r.pid, SIGKILL);
}

void FfmpegRunner::stop_all() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (auto& r : running_) {
    r->stopped = true;
    kill_group(*r);
  }
  // A killed run ends at once; its runner thread reaps it and says so.
  reaped_cv_.wait_for(lock, std::chrono::seconds(2), [&] { return running_.empty(); });
}

namespace {

Result<std::size_t> discard(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(proc::os_error_text(errno));
  }
}

}  // namespace

Result<int> FfmpegRunner::exit_status(const FfmpegRun& run, const RunTexts& texts, const std::string& src) const {
  switch (run.outcome) {
    case FfmpegRun::Outcome::Exited:
      return run.status;
    case FfmpegRun::Outcome::Stalled:
      log::warn(log::kApp, std::string(texts.tag) + " " + stalled_text(stall_) + ": " + src);
      return fail(stalled_text(stall_));
    case FfmpegRun::Outcome::Stopped:
      return fail(kStoppedText);
    case FfmpegRun::Outcome::SpawnFailed:
      return fail(texts.spawn + run.error);
    case FfmpegRun::Outcome::ReadFailed:
      return fail(texts.read + run.error);
    case FfmpegRun::Outcome::WaitFailed:
      return fail(texts.wait + run.error);
  }
  return fail(texts.wait + run.error);
}

FfmpegRun FfmpegRunner::run(const std::vector<std::string>& args, const Reader& read) {
  if (stopping()) return {FfmpegRun::Outcome::Stopped, 0, {}};
  proc::SpawnOptions opts;
  opts.args = args;
  opts.in = proc::Stdio::Null;
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Null;  // never read, so never a pipe that can fill up
  opts.new_process_group = true;  // one signal ends ffmpeg and anything it started
  auto child = proc::spawn(program_, opts);
  if (!child) return {FfmpegRun::Outcome::SpawnFailed, 0, child.error().message};

  auto me = std::make_shared<Running>(Running{child->pid()});
  {
    std::lock_guard lock(mutex_);
    running_.push_back(me);
    if (stopping_) {  // shutdown began while it was starting
      me->stopped = true;
      kill_group(*me);
    }
  }

  bool stalled = false;
  std::optional<std::string> read_error;
  {
    UniqueFd out(child->take_stdout());
    auto last_progress = Clock::now();
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_progress + stall_ - Clock::now());
      if (left.count() <= 0) {
        stalled = true;
        break;
      }
      pollfd p{out.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;  // the loop head decides whether that was too long
      auto got = read ? read(out.get()) : discard(out.get());
      if (!got) {
        read_error = got.error().message;
        break;
      }
      if (*got == 0) break;  // end of output: ffmpeg is done or dying
      last_progress = Clock::now();
    }
    if (stalled || read_error) {
      std::lock_guard lock(mutex_);
      kill_group(*me);
    }
  }  // the pipe closes here: a writer still going gets EPIPE

  // Wait without reaping, then reap under the lock, so stop_all never
  // signals a pid that has been handed back to the system.
  std::optional<std::string> wait_error;
  int status = 0;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(me->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    if (errno != ECHILD) wait_error = proc::os_error_text(errno);
    break;  // ECHILD: reaped by someone else; the output decides
  }
  {
    std::lock_guard lock(mutex_);
    if (!wait_error && ::waitpid(me->pid, &status, WNOHANG) <= 0) status = 0;
    me->reaped = true;
    std::erase(running_, me);
  }
  reaped_cv_.notify_all();

  if (me->stopped) return {FfmpegRun::Outcome::Stopped, 0, {}};
  if (stalled) return {FfmpegRun::Outcome::Stalled, 0, {}};
  if (read_error) return {FfmpegRun::Outcome::ReadFailed, 0, *read_error};
  if (wait_error) return {FfmpegRun::Outcome::WaitFailed, 0, *wait_error};
  return {FfmpegRun::Outcome::Exited, status, {}};
}

}  // namespace glimmora::media
