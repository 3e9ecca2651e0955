#include "backend/output_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

constexpr std::size_t kReadBuffer = 8192;

// Length of `s` without a trailing, incomplete UTF-8 sequence.
std::size_t whole_characters(std::string_view s) {
  std::size_t back = 0;
  while (back < 4 && back < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[s.size() - 1 - back]);
    ++back;
    if ((c & 0xC0) != 0x80) {  // a lead byte (or ASCII): how long is its sequence?
      std::size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      return need > back ? s.size() - back : s.size();
    }
  }
  return s.size();
}

void push_line(std::string_view line, const std::string& tag, LogBuffer& logs, spdlog::logger& logger) {
  if (!utf8::valid(line)) return;  // unreadable lines are dropped, the rest still count
  std::string entry;
  entry.reserve(tag.size() + 1 + line.size());
  entry.append(tag).append(" ").append(line);
  if (logger.should_log(spdlog::level::debug)) logger.debug("{}", entry);
  logs.push(std::move(entry));
}

void start_reader(int fd, const std::string& tag, const std::shared_ptr<LogBuffer>& logs) {
  if (fd < 0) return;
  try {
    // Without a reader nobody drains the pipe: if none can be started, the
    // descriptor closes with the thread's unused state and the child sees a
    // broken pipe instead of blocking forever on a full one.
    std::thread([fd = UniqueFd(fd), tag, logs]() mutable { read_lines(std::move(fd), tag, logs); }).detach();
  } catch (const std::system_error& e) {
    log::warn(log::kBackend, "[backend] no output reader for " + tag + ": " + e.what());
  }
}

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
    if (len > 0) {
      std::size_t room = kMaxLineBytes - pending_.size();
      std::size_t take = len < room ? len : room;
      pending_.append(bytes.substr(0, take));
      dropped_ += len - take;
      last_ = bytes[len - 1];
    }
    if (!nl) return;
    emit(true);
    bytes.remove_prefix(len + 1);
  }
}

void LineSplitter::finish() {
  if (!pending_.empty() || dropped_ > 0) emit(false);
}

void LineSplitter::emit(bool strip_cr) {
  std::size_t dropped = dropped_;
  // A carriage return before the line feed ends the line; it is no text.
  const bool cr_dropped = strip_cr && dropped > 0 && last_ == '\r';
  if (cr_dropped) --dropped;
  if (dropped == 0) {
    std::string_view line(pending_);
    if (strip_cr && !cr_dropped && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    sink_(line);
  } else {
    std::size_t keep = whole_characters(pending_);
    dropped += pending_.size() - keep;
    pending_.resize(keep);
    pending_ += " … (" + std::to_string(dropped) + " more bytes dropped)";
    sink_(pending_);
  }
  pending_.clear();
  dropped_ = 0;
  last_ = 0;
}

void read_lines(UniqueFd fd, const std::string& tag, const std::shared_ptr<LogBuffer>& logs) {
  char buf[kReadBuffer];
  auto logger = log::get(log::kBackend);  // once per reader, not per line
  LineSplitter lines([&](std::string_view line) { push_line(line, tag, *logs, *logger); });
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // a pipe that keeps failing would only fail again
    }
    lines.feed(std::string_view(buf, static_cast<std::size_t>(got)));
  }
  lines.finish();
}

void attach_readers(proc::Child& child, std::string_view name, const std::shared_ptr<LogBuffer>& logs) {
  start_reader(child.take_stdout(), "[" + std::string(name) + "]", logs);
  start_reader(child.take_stderr(), "[" + std::string(name) + "!]", logs);
}

}  // namespace glimmora::backend
