#pragma once
// Reduces decoded samples (16-bit, one channel; each sample s stands for the
// float s / 32768) to `buckets` loudness values between 0 and 1.
//
// Per bucket j, with spb = max(1, n / buckets) in double precision: the
// samples floor(spb*j) .. min(ceil(spb*(j+1)), n) - 1; value = the larger of
// the peak |sample| and rms * 1.4142135f, with the squares summed in single
// precision in sample order. Then every value is divided by the largest one m
// and clamped to 0..1, unless m <= 1e-6f (silence).
#include <cstdint>
#include <span>
#include <vector>

namespace glimmora::media {

std::vector<float> reduce_buckets(std::span<const std::int16_t> samples, std::uint32_t buckets);

}  // namespace glimmora::media
