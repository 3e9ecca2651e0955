#pragma once
// The byte buffer that ffmpeg's decoded samples are read into. An hour of
// audio is 57.6 MB; a vector that doubles would copy it and briefly hold both
// the old and the new block (about 1.6 x at the peak). This buffer lives in
// its own mapping and grows with mremap, which moves page tables, not bytes,
// so resident memory stays at what was actually read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace glimmora::media {

class PcmBuffer {
 public:
  explicit PcmBuffer(std::size_t initial_capacity);
  ~PcmBuffer();
  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;

  // One read from `fd` into the free space (grown first when full): bytes
  // read, 0 at the end of the stream, or the system's error text.
  Result<std::size_t> read_some(int fd);

  std::size_t size() const { return size_; }
  // The bytes as 16-bit little-endian samples (a trailing odd byte is left out).
  std::span<const std::int16_t> samples() const;

 private:
  Result<void> grow();

  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace glimmora::media
