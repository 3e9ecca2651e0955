/*
 * Reads and writes the flat float files behind the waveform cache. Loading reads the whole file
 * whatever its stated size, then copies the bytes into floats unchanged, which the asserts tie to
 * little-endian 4-byte floats. Writing goes to a temporary name made unique per process and per
 * call. That file is renamed over the target only after every byte is written and the descriptor
 * closes.
 */
#include "media/waveform_blob.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace glimmora::media {

static_assert(std::endian::native == std::endian::little, "blob floats are copied as they are in memory");
static_assert(sizeof(float) == 4);

namespace {

// Reads until want bytes have arrived or the stream ends, retrying on EINTR. A short count with
// true means the end of the stream, while false means a read error.
bool read_exact(int fd, char* buf, std::size_t want, std::size_t& got) {
  got = 0;
  while (got < want) {
    ssize_t r = ::read(fd, buf + got, want - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<float>> load_blob(const std::filesystem::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // never hang on a FIFO
  if (!f) return std::nullopt;
  struct stat st;
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  // Read whole: the size is a hint, the end of the stream decides.
  std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    std::size_t before = bytes.size();
    bytes.resize(before + want);
    std::size_t got = 0;
    if (!read_exact(f.get(), bytes.data() + before, want, got)) return std::nullopt;
    bytes.resize(before + got);
    if (got < want) break;
    want = 65536;
  }
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::vector<float> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

bool write_blob(const std::filesystem::path& path, std::span<const float> values) {
  static std::atomic<unsigned long> counter{0};
  std::filesystem::path tmp = path;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, paths::kPrivateFileMode));
  if (!f) return false;
  const char* p = reinterpret_cast<const char*>(values.data());
  std::size_t left = values.size_bytes();
  while (left > 0) {
    ssize_t w = ::write(f.get(), p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::unlink(tmp.c_str());
      return false;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // The close is checked too, since a write error can surface there, and the temporary is removed
  // on every failure.
  if (f.close() != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace glimmora::media
