#pragma once
// Capture of a child's standard output and standard error into the shared
// LogBuffer: one detached thread per pipe, reading line by line until every
// process holding the pipe has exited. A line keeps at most 16 KiB; the rest
// of it is dropped and counted, so neither a huge line nor endless output
// without a line feed can grow the shell.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/log_buffer.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace glimmora::backend {

inline constexpr std::size_t kMaxLineBytes = std::size_t{16} * 1024;

// Splits a byte stream into lines, looking at each byte once. A line longer
// than the cap keeps its first kMaxLineBytes (cut back to a whole UTF-8
// character) followed by " … (N more bytes dropped)".
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}
  void feed(std::string_view bytes);
  // End of stream: a last line without line feed still counts.
  void finish();

 private:
  void emit(bool strip_cr);
  Sink sink_;
  std::string pending_;      // at most kMaxLineBytes
  std::size_t dropped_ = 0;  // bytes of the current line past the cap
  char last_ = 0;            // the current line's last byte, kept or not
};

// Hands the child's two pipes to two detached reader threads, tagged
// "[{name}]" (stdout) and "[{name}!]" (stderr).
void attach_readers(proc::Child& child, std::string_view name, const std::shared_ptr<LogBuffer>& logs);

// The reader loop itself: reads `fd` through an 8192-byte buffer until end of
// stream (or a read error, which ends it rather than retrying), pushes
// "{tag} {line}" for every line that is valid UTF-8, and closes `fd`.
void read_lines(UniqueFd fd, const std::string& tag, const std::shared_ptr<LogBuffer>& logs);

}  // namespace glimmora::backend
