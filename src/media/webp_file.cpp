/*
 * Decides whether a file is a whole RIFF/WebP container with one open, one fstat and one
 * positional read of its first 12 bytes, and reports the file's size along the way.
 */
#include "media/webp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/unique_fd.hpp"

namespace glimmora::media {

bool is_complete_webp(const std::filesystem::path& file, std::uintmax_t& size) {
  size = 0;
  // O_NONBLOCK stops the open from waiting on a FIFO; the S_ISREG check below then refuses
  // anything but a regular file.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  unsigned char head[12];
  struct stat st;
  ssize_t got = -1;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    size = static_cast<std::uintmax_t>(st.st_size);
    do {
      got = ::pread(fd.get(), head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
  }
  // got stays -1 when fstat fails or the file is not regular, so those cases end here as well.
  if (got != static_cast<ssize_t>(sizeof head) || size < kMinWebpBytes) return false;
  // Bytes 4 to 7 are the little-endian RIFF length, so a 1000-byte file must hold 992. Widening
  // before adding 8 keeps a length near 2^32 from wrapping.
  const std::uint32_t riff_len = static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
                                 static_cast<std::uint32_t>(head[6]) << 16 | static_cast<std::uint32_t>(head[7]) << 24;
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0 &&
         static_cast<std::uintmax_t>(riff_len) + 8 == size;
}

}  // namespace glimmora::media
