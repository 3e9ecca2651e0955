/*
 * Shared helpers for the media tests: a temporary directory removed with its object, a set of
 * small media files built once per program with the real ffmpeg, and a shell wrapper that stands
 * in for ffmpeg. The wrapper runs an optional prelude, writes each run's arguments NUL-separated
 * to args.<pid>, and brackets a call to the real ffmpeg with start and end lines in runs.log.
 * runs, max_concurrent and args only read that log and those files back, so they can be called at
 * any time during or after the runs. All file access goes through read_file and write_file.
 */
#include "media_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "core/process.hpp"

namespace glimmora::media::testing {

// mkdtemp fills in the trailing XXXXXX of the buffer in place, so the template string itself
// becomes the new directory's path.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "glimmora-media-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = fs::path(tmpl);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

const fs::path& real_ffmpeg() {
  // The lookup runs once per program through the shell's command -v. Trailing newlines are
  // stripped, and a failed or empty lookup falls back to /usr/bin/ffmpeg.
  static const fs::path p = [] {
    auto out = proc::run_capture("/bin/sh", {"-c", "command -v ffmpeg"});
    std::string s = out ? out->out : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s.empty() ? fs::path("/usr/bin/ffmpeg") : fs::path(s);
  }();
  return p;
}

namespace {

void run_or_throw(const std::vector<std::string>& args) {
  // Every generating run gets quiet logging, no reading from stdin, and -y so an existing output
  // is overwritten.
  std::vector<std::string> full = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  full.insert(full.end(), args.begin(), args.end());
  auto out = proc::run_capture(real_ffmpeg(), full);
  if (!out || !out->success())
    throw std::runtime_error("ffmpeg failed to make test media: " + (out ? out->err : out.error().message));
}

}  // namespace

const Media& media() {
  // holder is declared before m, so it is constructed first and destroyed after m.
  static TempDir holder;  // removed when the program ends
  // Built on the first call, and later calls return the same files. If any run_or_throw throws,
  // the initialisation is not complete, so the next call tries again.
  static const Media m = [] {
    Media x;
    x.dir = holder.path;
    x.clip = x.dir / "clip.mp4";
    run_or_throw({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", x.clip.string()});
    x.video_only = x.dir / "video-only.mp4";
    run_or_throw({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", x.video_only.string()});
    x.ramp = x.dir / "ramp.wav";
    run_or_throw({"-f", "lavfi", "-i", "aevalsrc=sin(2*PI*300*t)*(0.1+0.4*t):s=8000:d=2", "-ac", "1", "-c:a",
                  "pcm_s16le", x.ramp.string()});
    x.silence = x.dir / "silence.wav";
    run_or_throw({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "1", "-c:a", "pcm_s16le",
                  x.silence.string()});
    // These samples are written as raw in-memory bytes and then read by ffmpeg as s16le mono at 8
    // kHz.
    const std::int16_t three[] = {1000, -20000, 5000};
    write_file(x.dir / "three.raw", std::string(reinterpret_cast<const char*>(three), sizeof three));
    x.three = x.dir / "three.wav";
    run_or_throw({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", (x.dir / "three.raw").string(), "-c:a",
                  "pcm_s16le", x.three.string()});
    x.not_media = x.dir / "notes.txt";
    write_file(x.not_media, "these are not frames\n");
    x.a_directory = x.dir / "folder.mp4";
    fs::create_directories(x.a_directory);
    // Each copy has a name that needs quoting in a shell or encoding in a URL.
    for (const char* name : {"with space.mp4", "quote\"d 'single'.mp4", "pipe|in|name.mp4", "名前 ü clip.mp4"}) {
      fs::path p = x.dir / fs::u8path(name);
      fs::copy_file(x.clip, p);
      x.odd_names.push_back(p);
    }
    return x;
  }();
  return m;
}

std::string run_ffmpeg_capture(const std::vector<std::string>& args) {
  auto out = proc::run_capture(real_ffmpeg(), args);
  if (!out || !out->success()) throw std::runtime_error("ffmpeg failed");
  return out->out;
}

fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  // Owner rwx plus group r-x, with nothing for others.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

namespace {
// Single-quotes a string for sh by turning each ' into '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
}  // namespace

// The prelude runs before anything is logged. A prelude that exits early, like the stall and
// trickle cases, never writes a start line, so runs() does not count it.
FfmpegRecorder::FfmpegRecorder(const fs::path& where, const std::string& prelude) : dir(where) {
  fs::create_directories(dir);
  log = dir / "runs.log";
  write_file(log, "");
  // $$ is the wrapper's pid, which names the args file and pairs start and end lines. st holds the
  // real ffmpeg's status so the wrapper exits with it.
  program = write_script(dir / "ffmpeg",
                         prelude + "\n" +
                         "printf '%s\\0' \"$@\" > " + sh_quote((dir / "args.").string()) + "$$\n" +
                         "printf 'start %s\\n' $$ >> " + sh_quote(log.string()) + "\n" +
                         sh_quote(real_ffmpeg().string()) + " \"$@\"\n" +
                         "st=$?\n" +
                         "printf 'end %s %s\\n' $$ $st >> " + sh_quote(log.string()) + "\n" +
                         "exit $st\n");
}

// rfind(prefix, 0) == 0 is a prefix test that only looks at position 0.
std::size_t FfmpegRecorder::runs() const {
  std::istringstream in(read_file(log));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("start ", 0) == 0) ++n;
  return n;
}

// Walks the log in order: each start raises the current count and the peak, and each end lowers
// the count. For example, start A, start B, end A, start C gives 2.
std::size_t FfmpegRecorder::max_concurrent() const {
  std::istringstream in(read_file(log));
  std::size_t now = 0, most = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("start ", 0) == 0) most = std::max(most, ++now);
    if (line.rfind("end ", 0) == 0) --now;
  }
  return most;
}

std::vector<std::vector<std::string>> FfmpegRecorder::args() const {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("start ", 0) != 0) continue;
    // substr(6) skips "start " and leaves the pid.
    std::string raw = read_file(dir / ("args." + line.substr(6)));
    std::vector<std::string> args;
    std::size_t i = 0;
    // Each argument ends in \0, so after the last one i passes the end and the loop stops. An
    // empty argument yields an empty string.
    while (i < raw.size()) {
      std::size_t j = raw.find('\0', i);
      args.push_back(raw.substr(i, j - i));
      i = j + 1;
    }
    out.push_back(std::move(args));
  }
  return out;
}

std::string md5sum_tool(const std::string& text) {
  TempDir t;
  // Going through a file gives md5sum exactly these bytes, with no added newline. The first 32
  // characters of its output are the hex digest.
  write_file(t.path / "key", text);
  auto out = proc::run_capture("/usr/bin/md5sum", {(t.path / "key").string()});
  if (!out || !out->success()) throw std::runtime_error("md5sum failed");
  return out->out.substr(0, 32);
}

// A missing file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool process_gone(pid_t pid) {
  auto ended = [pid] {
    // A missing stat file means the process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    // The command name in parentheses can itself contain ')', so the last ')' is used. The state
    // letter after it is Z for a zombie.
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
  };
  // Polls up to 1000 × 10 ms, about 10 s.
  for (int i = 0; i < 1000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ended();
}

void write_file(const fs::path& p, const std::string& bytes) {
  // Truncates any existing content. Write failures are not reported.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace glimmora::media::testing
