// Looks the tests take at the machine from outside the shell: whether a port
// on the loopback address accepts connections, and which processes run in a
// folder (the backend and the companion run in the source home and beside it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace glimmora::test {

inline bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Live processes whose working directory lies inside `dir`, each as its pid
// and program ("1234 node").
inline std::vector<std::string> processes_under(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    if (ec) continue;
    if (cwd.string().rfind(dir.string(), 0) == 0) {
      std::ifstream cmd(entry.path() / "cmdline");
      std::string program;
      std::getline(cmd, program, '\0');
      found.push_back(name + " " + program);
    }
  }
  return found;
}

}  // namespace glimmora::test
