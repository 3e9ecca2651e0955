/*
 * Keeps ffmpeg's decoded output in one anonymous private mapping that only grows. read_some fills
 * the free space and calls grow when none is left, and samples views the filled bytes in place.
 * Growth doubles the mapping, using mremap on Linux and a fresh mapping plus a copy elsewhere.
 */
#include "media/pcm_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "core/process.hpp"

namespace glimmora::media {

static_assert(std::endian::native == std::endian::little, "samples are read in place as little-endian");

namespace {
std::size_t page_round(std::size_t n) {
  // The page size is looked up once. With 4096-byte pages, 1 rounds up to one page and 4097 to
  // two.
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}
}  // namespace

PcmBuffer::PcmBuffer(std::size_t initial_capacity) {
  std::size_t cap = page_round(initial_capacity == 0 ? 1 : initial_capacity);
  void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A failed mapping leaves data_ null and capacity_ 0, which grow treats as having nothing mapped
  // yet.
  if (p != MAP_FAILED) {
    data_ = p;
    capacity_ = cap;
  }
}

PcmBuffer::~PcmBuffer() {
  if (data_) ::munmap(data_, capacity_);
}

Result<void> PcmBuffer::grow() {
  std::size_t cap = capacity_ ? capacity_ * 2 : page_round(1);
  void* p = MAP_FAILED;
  if (data_) {
#ifdef __linux__
    p = ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
#else
    p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      std::memcpy(p, data_, size_);
      ::munmap(data_, capacity_);
    }
#endif
  } else {
    p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (p == MAP_FAILED) return fail(proc::os_error_text(errno));
  data_ = p;
  capacity_ = cap;
  return {};
}

Result<std::size_t> PcmBuffer::read_some(int fd) {
  // Growing only when full means read is never given a zero-length space, so 0 from read always
  // means the end of the stream.
  if (size_ == capacity_) {
    if (auto g = grow(); !g) return std::unexpected(g.error());
  }
  for (;;) {
    ssize_t got = ::read(fd, static_cast<char*>(data_) + size_, capacity_ - size_);
    if (got >= 0) {
      size_ += static_cast<std::size_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) return fail(proc::os_error_text(errno));
  }
}


std::span<const std::int16_t> PcmBuffer::samples() const {
  if (!data_) return {};
  return {static_cast<const std::int16_t*>(data_), size_ / 2};
}

}  // namespace glimmora::media
