#include "media/bucket_reduction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace glimmora::media {
namespace {

// The reduction written out the plain way, one bucket after another, from
// float samples s / 32768.
std::vector<float> reference(const std::vector<std::int16_t>& pcm, std::uint32_t buckets) {
  std::vector<float> f;
  for (auto s : pcm) f.push_back(static_cast<float>(s) / 32768.0f);
  const std::size_t n = f.size();
  double spb = static_cast<double>(n) / static_cast<double>(buckets);
  if (spb < 1.0) spb = 1.0;
  std::vector<float> v(buckets, 0.0f);
  float m = 0.0f;
  for (std::uint32_t j = 0; j < buckets; ++j) {
    std::size_t a = static_cast<std::size_t>(std::floor(spb * j));
    std::size_t b = static_cast<std::size_t>(std::ceil(spb * (j + 1)));
    if (b > n) b = n;
    if (b <= a) continue;
    float peak = 0.0f, sum = 0.0f;
    for (std::size_t i = a; i < b; ++i) {
      peak = std::max(peak, std::fabs(f[i]));
      float sq = f[i] * f[i];
      sum += sq;
    }
    float rms = std::sqrt(sum / static_cast<float>(b - a));
    v[j] = std::max(peak, rms * 1.4142135f);
    m = std::max(m, v[j]);
  }
  if (m > 1e-6f)
    for (auto& x : v) x = std::min(std::max(x / m, 0.0f), 1.0f);
  return v;
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "bucket " << i;
}

TEST(BucketReduction, TwoSecondsAtEightKilohertzInFourBuckets) {
  // Bucket j (samples 4000j .. 4000j+3999) alternates +-amp[j]; a spike on
  // the last sample of bucket 0 must count for bucket 0 only.
  const std::int16_t amp[4] = {2000, 8000, 16000, 4000};
  std::vector<std::int16_t> pcm(16000);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const std::int16_t a = amp[i / 4000];
    pcm[i] = static_cast<std::int16_t>(i % 2 ? -a : a);
  }
  pcm[3999] = 30000;
  auto v = reduce_buckets(pcm, 4);
  expect_same_bits(v, reference(pcm, 4));
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], 1.0f);  // the spike: peak 30000/32768 beats every rms * sqrt 2
  const float loudest = 30000.0f / 32768.0f;
  for (int j = 1; j < 4; ++j) EXPECT_NEAR(v[j], (amp[j] / 32768.0f) * 1.4142135f / loudest, 1e-4) << j;
}

TEST(BucketReduction, FewerSamplesThanBuckets) {
  const std::vector<std::int16_t> pcm = {1000, -20000, 5000};
  auto v = reduce_buckets(pcm, 4);
  expect_same_bits(v, reference(pcm, 4));
  // One sample per bucket: rms * sqrt 2 wins over the peak; bucket 3 is empty.
  EXPECT_FLOAT_EQ(v[0], 0.05f);
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_FLOAT_EQ(v[2], 0.25f);
  EXPECT_EQ(v[3], 0.0f);
}

TEST(BucketReduction, SilenceStaysZero) {
  for (std::uint32_t buckets : {4u, 240u, 4096u}) {
    auto v = reduce_buckets(std::vector<std::int16_t>(8000, 0), buckets);
    EXPECT_EQ(v, std::vector<float>(buckets, 0.0f));
  }
}

TEST(BucketReduction, MatchesThePlainReductionBitForBit) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // Sizes that divide evenly, that do not, and that leave buckets empty;
  // bucket counts below and above the lane width of the fast path.
  const std::size_t sizes[] = {1, 2, 3, 7, 10, 1000, 16000, 28799, 100003};
  const std::uint32_t counts[] = {4, 5, 7, 8, 9, 16, 240, 241, 4096};
  for (std::size_t n : sizes) {
    std::vector<std::int16_t> pcm(n);
    for (auto& s : pcm) s = static_cast<std::int16_t>(sample(rng) / (1 + static_cast<int>(rng() % 64)));
    for (std::uint32_t b : counts) {
      SCOPED_TRACE(::testing::Message() << n << " samples, " << b << " buckets");
      auto v = reduce_buckets(pcm, b);
      expect_same_bits(v, reference(pcm, b));
      for (float x : v) {
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
      }
      EXPECT_EQ(*std::max_element(v.begin(), v.end()), 1.0f);
    }
  }
}

}  // namespace
}  // namespace glimmora::media
