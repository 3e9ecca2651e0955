/*
 * Runs a local HTTP test server. The constructor binds a listening socket and starts an acceptor
 * thread, which polls for connections and hands each one to a detached thread. That thread parses
 * one request, records it, and calls a copy of the current handler. It then optionally waits out
 * the response's delay, writes the reply, half-closes the socket and drains it. One mutex and
 * condition variable are shared by all threads: they guard the handler, the request log, the stop
 * flag and the live-connection count that the destructor waits on.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) that answers each
// request from a handler and records what it received. One thread per
// connection, "Connection: close" on every answer, so it serves clients that
// open a new connection per request. Header-only so the readiness benchmark
// can use the same server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glimmora::testing {

// One parsed request as recorded; for repeated header names only the last value is kept.
struct HttpExchange {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct CannedResponse {
  int status = 200;
  std::string body;
  // Waited out on the condition variable, so shutdown cuts it short and the reply is then never
  // sent.
  std::chrono::milliseconds delay{0};  // before anything is sent
  // serve always appends Content-Length and Connection itself, so only other headers belong here.
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<CannedResponse(const HttpExchange&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0)
      throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // Order matters: set the flag, wake delayed replies, join the acceptor so no new connection
  // threads start, then wait for live ones. Detached threads use this object, so it must outlive
  // them.
  ~LoopbackHttpServer() {
    {
      std::lock_guard l(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    ::close(listen_fd_);
    std::unique_lock l(mutex_);
    cv_.wait(l, [this] { return active_ == 0; });
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // In-flight requests keep the handler serve already copied; only later requests see the new one.
  void set_handler(Handler handler) {
    std::lock_guard l(mutex_);
    handler_ = std::move(handler);
  }

  // Returns a copy in the order requests finished reading, which may differ from connection order.
  std::vector<HttpExchange> requests() const {
    std::lock_guard l(mutex_);
    return requests_;
  }
  void clear_requests() {
    std::lock_guard l(mutex_);
    requests_.clear();
  }

  // Unlisted codes get a placeholder phrase, but the numeric status is still sent unchanged.
  static std::string reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 201: return "Created";
      case 302: return "Found";
      case 400: return "Bad Request";
      case 404: return "Not Found";
      case 422: return "Unprocessable Entity";
      case 500: return "Internal Server Error";
      default: return "Whatever";
    }
  }

 private:
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard l(mutex_);
        if (stopping_) return;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long the loop takes to notice stopping_.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A 5 s receive timeout makes a stalled client's recv fail, so the read and the final drain
      // always end.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      {
        std::lock_guard l(mutex_);
        // Counted before the thread starts so the destructor cannot see zero while a connection is
        // still being handed off.
        ++active_;
      }
      // Detached so a long run (the benchmark) leaves no finished threads
      // behind; the destructor waits for the count to drop to zero.
      std::thread([this, fd] {
        serve(fd);
        ::close(fd);
        std::lock_guard l(mutex_);
        --active_;
        cv_.notify_all();
      }).detach();
    }
  }

  // The header loop may read part of the body into rest. For example, with Content-Length 5 and a
  // first recv that ends in "ab", the second loop reads until "cde" arrives. Extra bytes are
  // dropped, and without Content-Length the body is empty. The function returns false on close or
  // timeout.
  static bool read_request(int fd, HttpExchange& ex) {
    std::string data;
    char buf[65536];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, header_end);
    std::string rest = data.substr(header_end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    ex.method = request_line.substr(0, sp1);
    ex.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // A head with no CRLF has only a request line and no header lines.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      auto line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        ex.headers[name] = value;
      }
      pos = end + 2;
    }
    std::size_t length = 0;
    if (auto it = ex.headers.find("content-length"); it != ex.headers.end()) length = std::stoul(it->second);
    while (rest.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      rest.append(buf, static_cast<std::size_t>(n));
    }
    ex.body = rest.substr(0, length);
    return true;
  }

  void serve(int fd) {
    HttpExchange ex;
    if (!read_request(fd, ex)) return;
    Handler handler;
    {
      std::lock_guard l(mutex_);
      // Logged before the handler runs, so the request shows up even if its reply is later
      // abandoned.
      requests_.push_back(ex);
      handler = handler_;
    }
    CannedResponse r = handler(ex);
    if (r.delay.count() > 0) {
      std::unique_lock l(mutex_);
      // Returns early once stopping_ is set, and the connection then closes without any response.
      cv_.wait_for(l, r.delay, [this] { return stopping_; });
      if (stopping_) return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client finish reading before the socket goes away.
    char buf[256];
    // After SHUT_WR, read until the client closes or the timeout fires, so unread input does not
    // reset the connection.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Guards handler_, stopping_, requests_ and active_; cv_ serves both delay wake-ups and the wait
  // for active_ to reach zero.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<HttpExchange> requests_;
  int active_ = 0;
  std::thread acceptor_;
};

}  // namespace glimmora::testing
