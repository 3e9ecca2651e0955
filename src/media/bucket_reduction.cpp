#include "media/bucket_reduction.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace glimmora::media {

// How this is fast and still exact.
//
// The rule sums the squares of v = s / 32768 in single precision, in sample
// order. Scaling by a power of two commutes with rounding (no overflow or
// subnormals here), so summing q = float(s) * float(s) = v*v * 2^30 in the same
// order and multiplying the total by 2^-30 at the end gives bit-for-bit the same
// sum. Likewise the peak is max |s| / 32768, taken on the integers.
//
// One bucket's sum is a chain of dependent additions. Four neighbouring
// buckets are therefore summed side by side in the lanes of one vector (a
// 4 x 8 block of samples is transposed so that each addition adds the next
// sample of every bucket), and two such groups run interleaved. Each bucket
// still adds its own samples strictly in order.

namespace {

constexpr float kSqrt2 = 1.4142135f;
constexpr float kInvScaleSq = 1.0f / 1073741824.0f;  // 2^-30
constexpr float kInvScale = 1.0f / 32768.0f;         // 2^-15

typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef std::int16_t v8s __attribute__((vector_size(16)));

inline v8s load8(const std::int16_t* p) {
  v8s x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Sign-extends half of eight 16-bit samples to floats: each sample is paired
// with itself in a 32-bit slot and shifted down (plain SSE2 / NEON, no
// per-element conversions).
inline v4f lo_f(v8s x) {
  return __builtin_convertvector(reinterpret_cast<v4i>(__builtin_shufflevector(x, x, 0, 0, 1, 1, 2, 2, 3, 3)) >> 16, v4f);
}
inline v4f hi_f(v8s x) {
  return __builtin_convertvector(reinterpret_cast<v4i>(__builtin_shufflevector(x, x, 4, 4, 5, 5, 6, 6, 7, 7)) >> 16, v4f);
}

// Rows a..d (one bucket each, four consecutive samples) -> columns (one
// sample position each, four buckets).
inline void transpose(v4f a, v4f b, v4f c, v4f d, v4f& r0, v4f& r1, v4f& r2, v4f& r3) {
  const v4f t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const v4f t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const v4f t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const v4f t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  r2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Adds the squares of 8 samples of each of the 4 buckets of a group, in
// sample order.
inline v4f step(const std::int16_t* const* p, std::size_t i, v4f sum) {
  const v8s x0 = load8(p[0] + i), x1 = load8(p[1] + i), x2 = load8(p[2] + i), x3 = load8(p[3] + i);
  v4f a0 = lo_f(x0), a1 = lo_f(x1), a2 = lo_f(x2), a3 = lo_f(x3);
  v4f c0, c1, c2, c3;
  transpose(a0 * a0, a1 * a1, a2 * a2, a3 * a3, c0, c1, c2, c3);
  sum = sum + c0;
  sum = sum + c1;
  sum = sum + c2;
  sum = sum + c3;
  a0 = hi_f(x0), a1 = hi_f(x1), a2 = hi_f(x2), a3 = hi_f(x3);
  transpose(a0 * a0, a1 * a1, a2 * a2, a3 * a3, c0, c1, c2, c3);
  sum = sum + c0;
  sum = sum + c1;
  sum = sum + c2;
  sum = sum + c3;
  return sum;
}

struct Range {
  std::size_t start = 0;
  std::size_t len = 0;
};

// Sums of squares (scaled by 2^30) of buckets r[0..8), all non-empty, side by
// side for their common length rounded down to 8; returns that length.
std::size_t sum_eight(const std::int16_t* pcm, const Range* r, float* sums) {
  std::size_t common = r[0].len;
  for (int k = 1; k < 8; ++k) common = std::min(common, r[k].len);
  common -= common % 8;
  const std::int16_t* pa[4] = {pcm + r[0].start, pcm + r[1].start, pcm + r[2].start, pcm + r[3].start};
  const std::int16_t* pb[4] = {pcm + r[4].start, pcm + r[5].start, pcm + r[6].start, pcm + r[7].start};
  v4f sa = {0, 0, 0, 0}, sb = {0, 0, 0, 0};
  for (std::size_t i = 0; i < common; i += 8) {
    sa = step(pa, i, sa);
    sb = step(pb, i, sb);
  }
  for (int k = 0; k < 4; ++k) {
    sums[k] = sa[k];
    sums[4 + k] = sb[k];
  }
  return common;
}

// max |s| over a range; the order does not matter, so eight at a time.
int peak_of(const std::int16_t* p, std::size_t len) {
  v8s hi = {0, 0, 0, 0, 0, 0, 0, 0}, lo = hi;
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const v8s x = load8(p + i);
    hi = x > hi ? x : hi;
    lo = x < lo ? x : lo;
  }
  int mx = 0, mn = 0;
  for (int e = 0; e < 8; ++e) {
    mx = std::max(mx, static_cast<int>(hi[e]));
    mn = std::min(mn, static_cast<int>(lo[e]));
  }
  for (; i < len; ++i) {
    mx = std::max(mx, static_cast<int>(p[i]));
    mn = std::min(mn, static_cast<int>(p[i]));
  }
  return std::max(mx, -mn);
}

}  // namespace

std::vector<float> reduce_buckets(std::span<const std::int16_t> samples, std::uint32_t buckets) {
  const std::size_t n = samples.size();
  std::vector<float> out(buckets, 0.0f);
  if (buckets == 0) return out;
  const std::int16_t* pcm = samples.data();
  const double spb = std::max(1.0, static_cast<double>(n) / static_cast<double>(buckets));

  for (std::uint32_t j0 = 0; j0 < buckets; j0 += 8) {
    const std::uint32_t count = std::min<std::uint32_t>(8, buckets - j0);
    Range r[8];
    bool all_filled = count == 8;
    for (std::uint32_t k = 0; k < count; ++k) {
      const double j = static_cast<double>(j0 + k);
      const auto s = static_cast<std::size_t>(std::floor(spb * j));
      const auto e = std::min(static_cast<std::size_t>(std::ceil(spb * (j + 1.0))), n);
      r[k] = {s, e > s ? e - s : 0};
      all_filled = all_filled && r[k].len > 0;
    }
    float sums[8] = {};
    const std::size_t done = all_filled ? sum_eight(pcm, r, sums) : 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (r[k].len == 0) continue;
      const std::int16_t* p = pcm + r[k].start;
      float acc = sums[k];
      for (std::size_t i = done; i < r[k].len; ++i) {
        const float f = static_cast<float>(p[i]);
        const float sq = f * f;  // its own statement: never fused into a multiply-add
        acc = acc + sq;
      }
      const float sum = acc * kInvScaleSq;
      const float peak = static_cast<float>(peak_of(p, r[k].len)) * kInvScale;
      const float rms = std::sqrt(sum / static_cast<float>(r[k].len));
      out[j0 + k] = std::max(peak, rms * kSqrt2);
    }
  }

  float m = 0.0f;
  for (float v : out) m = std::max(m, v);
  if (m > 1e-6f)
    for (float& v : out) v = std::clamp(v / m, 0.0f, 1.0f);
  return out;
}

}  // namespace glimmora::media
