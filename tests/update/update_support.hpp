#pragma once
// Real parts for the updater tests: a throw-away CA made with the openssl
// tool, a loopback HTTPS server (https_server.py) trusting nothing else,
// release archives written with libarchive (including hostile entries), and
// a content hash of a whole tree.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setup/test_env.hpp"

namespace glimmora::testing {

// CA certificate plus a server certificate for 127.0.0.1 and localhost.
struct TestCa {
  fs::path ca_cert, server_cert, server_key;
  explicit TestCa(const fs::path& dir);
};

class HttpsServer {
 public:
  HttpsServer(const fs::path& root, const TestCa& ca);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  std::string url(const std::string& path) const;  // "https://127.0.0.1:PORT/path"
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // file content, or the link target
  unsigned mode = 0644;
};

// A .tar.gz holding `entries` as given (nothing checked).
void write_tar_gz(const fs::path& file, const std::vector<ArchiveEntry>& entries);

// The entries of a tree whose bin/glimmora reports `version`.
std::vector<ArchiveEntry> release_tree(const std::string& version, const std::string& prefix = "");

// Lays a tree out on disk (files and folders only).
void write_tree(const fs::path& root, const std::vector<ArchiveEntry>& entries);

// SHA-256 over every path, type, mode, size, content and link target below
// `root`, in name order.
std::string tree_hash(const fs::path& root);

}  // namespace glimmora::testing
