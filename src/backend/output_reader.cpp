#include "backend/output_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace glimmora::backend {
namespace {

constexpr std::size_t kReadBuffer = 8192;

void emit(std::string_view line, const std::string& tag, LogBuffer& logs, spdlog::logger& logger) {
  if (!utf8::valid(line)) return;  // unreadable lines are dropped, the rest still count
  std::string entry;
  entry.reserve(tag.size() + 1 + line.size());
  entry.append(tag).append(" ").append(line);
  if (logger.should_log(spdlog::level::debug)) logger.debug("{}", entry);
  logs.push(std::move(entry));
}

void start_reader(int fd, std::string tag, const std::shared_ptr<LogBuffer>& logs) {
  if (fd < 0) return;
  try {
    std::thread([fd, tag, logs] { read_lines(fd, tag, logs); }).detach();
  } catch (const std::system_error& e) {
    // Without a reader nobody drains the pipe; closing it lets the child see
    // a broken pipe instead of blocking forever on a full one.
    ::close(fd);
    log::warn(log::kBackend, "[backend] no output reader for " + tag + ": " + e.what());
  }
}

}  // namespace

void read_lines(int fd, const std::string& tag, const std::shared_ptr<LogBuffer>& logs) {
  char buf[kReadBuffer];
  std::string pending;
  auto logger = log::get(log::kBackend);  // once per reader, not per line
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // a pipe that keeps failing would only fail again
    }
    pending.append(buf, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      emit(line, tag, *logs, *logger);
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) emit(pending, tag, *logs, *logger);
  ::close(fd);
}

void attach_readers(proc::Child& child, std::string_view name, const std::shared_ptr<LogBuffer>& logs) {
  start_reader(child.take_stdout(), "[" + std::string(name) + "]", logs);
  start_reader(child.take_stderr(), "[" + std::string(name) + "!]", logs);
}

}  // namespace glimmora::backend
