/*
 * Builds the real fixtures the updater tests run against. The openssl command-line tool makes a
 * throw-away certificate authority and a server certificate. A python HTTPS server process serves
 * a directory with that certificate. libarchive writes tar.gz archives entry by entry. A hash
 * compares whole directory trees. TestCa must exist before an HttpsServer, which is started with
 * its certificate and key paths; the server's port is read from the first line it prints, and the
 * destructor kills and reaps it. write_tree and tree_hash work as a pair: lay a tree out, hash it,
 * and hash again after an operation to show nothing changed.
 */
#include "update_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include "core/process.hpp"

namespace glimmora::testing {

namespace {

// Throws when openssl cannot be started or fails, with its standard error or the start error in
// the message, so a broken fixture stops the test setup.
void openssl(const std::vector<std::string>& args) {
  auto out = proc::run_capture("/usr/bin/openssl", args);
  if (!out || !out->success()) throw std::runtime_error("openssl failed: " + (out ? out->err : out.error().message));
}

// Hex of a SHA-256 digest. Each byte becomes two lowercase digits, high nibble first, so 0xAB
// gives "ab"; the 32-byte digest gives 64 characters.
std::string sha256_hex(const std::string& data) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

}  // namespace

TestCa::TestCa(const fs::path& dir) {
  fs::create_directories(dir);
  ca_cert = dir / "ca.pem";
  server_cert = dir / "server.pem";
  server_key = dir / "server.key";
  auto ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=Glimmora test CA", "-keyout", ca_key.string(), "-out", ca_cert.string()});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
           "-keyout", server_key.string(), "-out", csr.string()});
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  openssl({"x509", "-req", "-in", csr.string(), "-CA", ca_cert.string(), "-CAkey", ca_key.string(),
           "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out", server_cert.string()});
}

// Starts https_server.py with python3 found on the PATH, passing the served root and the server
// certificate and key. It then blocks, reading the child's standard output one byte at a time up
// to the first newline; that line is the listening port.
HttpsServer::HttpsServer(const fs::path& root, const TestCa& ca) {
  proc::SpawnOptions options;
  options.args = {GLIMMORA_TEST_DIR "/https_server.py", root.string(), ca.server_cert.string(), ca.server_key.string()};
  options.out = proc::Stdio::Pipe;
  options.search_path = true;
  auto child = proc::spawn("python3", options);
  if (!child) throw std::runtime_error("start https_server.py: " + child.error().message);
  pid_ = child->pid();
  int fd = child->take_stdout();
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  // atoi gives 0 for a line without a number, including the empty line left when the child ends
  // before printing, and the check below turns that into an exception.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("https_server.py printed no port");
}

// SIGKILL followed by waitpid stops the server together with its owner and leaves no zombie
// process.
HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

// Writes a gzip-compressed restricted pax tar with one header per entry, in the order given and
// without checks, so tests can build archives that the unpacker must refuse. Every entry gets the
// same fixed modification time.
void write_tar_gz(const fs::path& file, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error("open archive for writing");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    using K = ArchiveEntry::Kind;
    switch (e.kind) {
      case K::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case K::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case K::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is written as a regular-file header that names its target, with no data.
      case K::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case K::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // A character device gets fixed device numbers, which only matter in that the unpacker
        // must refuse the entry.
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case K::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    // Data follows the header only for regular files with content. Empty files and every other
    // kind carry none.
    if (e.kind == K::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Each tree has bin/glimmora, a shell script that prints "glimmora <version>", a
// share/glimmora/VERSION file, and a relative symlink current -> VERSION. prefix places the whole
// tree under one top directory, such as glimmora-1.1.0/.
std::vector<ArchiveEntry> release_tree(const std::string& version, const std::string& prefix) {
  using K = ArchiveEntry::Kind;
  return {
      {prefix + "bin", K::Dir, "", 0755},
      {prefix + "bin/glimmora", K::File, "#!/bin/sh\necho \"glimmora " + version + "\"\n", 0755},
      {prefix + "share", K::Dir, "", 0755},
      {prefix + "share/glimmora", K::Dir, "", 0755},
      {prefix + "share/glimmora/VERSION", K::File, version + "\n", 0644},
      {prefix + "share/glimmora/current", K::Symlink, "VERSION", 0777},
  };
}

// Creates directories, writes files and makes symlinks. File modes are set with replace, so the
// umask has no effect. Hard links, devices and FIFOs are skipped.
void write_tree(const fs::path& root, const std::vector<ArchiveEntry>& entries) {
  for (const auto& e : entries) {
    auto p = root / e.name;
    if (e.kind == ArchiveEntry::Kind::Dir) {
      fs::create_directories(p);
    } else if (e.kind == ArchiveEntry::Kind::File) {
      write_file(p, e.content);
      fs::permissions(p, static_cast<fs::perms>(e.mode), fs::perm_options::replace);
    } else if (e.kind == ArchiveEntry::Kind::Symlink) {
      fs::create_directories(p.parent_path());
      fs::create_symlink(e.content, p);
    }
  }
}

// Makes one record per path: the path relative to root, the lstat mode and size, and then either
// the SHA-256 of the content (regular files) or the link target (symlinks). lstat records a link
// as a link instead of following it.
std::string tree_hash(const fs::path& root) {
  std::vector<std::string> records;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string rec = fs::relative(it->path(), root).string() + "|" + std::to_string(st.st_mode) + "|" +
                      std::to_string(st.st_size) + "|";
    if (S_ISREG(st.st_mode)) rec += sha256_hex(read_file(it->path()));
    if (S_ISLNK(st.st_mode)) rec += fs::read_symlink(it->path()).string();
    records.push_back(rec);
  }
  // Sorting makes the hash independent of the order in which directories are listed, so two equal
  // trees always give the same hash.
  std::sort(records.begin(), records.end());
  std::string all;
  for (const auto& r : records) all += r + "\n";
  return sha256_hex(all);
}

}  // namespace glimmora::testing
