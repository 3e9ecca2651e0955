#pragma once
// Small helpers for the backend tests: waiting for something a child process
// does, checking that processes and groups are gone, picking a free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/process.hpp"

namespace glimmora::testing {

// Polls until `done` holds; false when it never did within `limit` (a bound
// against hanging, not a speed check).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// No process of that group is left (zombies included).
inline bool group_gone(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

// The process no longer exists at all, or is only waiting for its (foreign)
// parent to reap it.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A port nobody listens on right now (the kernel's pick), never 5679 or 4000.
inline std::uint16_t free_port() {
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    std::uint16_t port = ntohs(addr.sin_port);
    if (port != 5679 && port != 4000) return port;
  }
}

struct HttpReply {
  int status = 0;
  std::string body;
};

// One HTTP/1.0 request to 127.0.0.1:<port>; none when nothing answers.
inline std::optional<HttpReply> http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                             const std::string& json_body = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!json_body.empty())
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) + "\r\n";
  req += "\r\n" + json_body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (raw.size() < 12 || !raw.starts_with("HTTP/")) return std::nullopt;
  HttpReply reply;
  reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  auto head_end = raw.find("\r\n\r\n");
  if (head_end != std::string::npos) reply.body = raw.substr(head_end + 4);
  return reply;
}

// A python3 server on 127.0.0.1:<port> started by someone else, in a folder of
// its own; killed with its group when the test is done.
struct PythonServer {
  proc::Child child;
  PythonServer(std::uint16_t port, const std::filesystem::path& cwd) {
    proc::SpawnOptions opts;
    opts.args = {"-c",
                 "import socket\n"
                 "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                 "s.bind(('127.0.0.1', " + std::to_string(port) + ")); s.listen(4)\n"
                 "print('ready', flush=True)\n"
                 "while True: s.accept()[0].close()\n"};
    opts.cwd = cwd;
    opts.out = proc::Stdio::Pipe;
    opts.new_process_group = true;
    child = std::move(*proc::spawn("/usr/bin/python3", opts));
    out_ = child.take_stdout();  // kept open: python must never see a broken pipe
    std::string got;
    char buf[16];
    for (ssize_t n; got.find('\n') == std::string::npos && (n = ::read(out_, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));  // "ready": it listens
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  ~PythonServer() {
    ::kill(-child.pid(), SIGKILL);
    (void)child.wait();
    ::close(out_);
  }

 private:
  int out_ = -1;
};

}  // namespace glimmora::testing
