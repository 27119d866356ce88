// Quality-to-step model, step encoding, bit-plane bound and the band norms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "WaveletReference.h"
#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/Quantization.h"
#include "encoder_j2k/WaveletNorms.h"

namespace {

TEST(QuantizationTest, EncodesExponentAndTruncatedMantissa) {
  EXPECT_EQ(EncodeQuantizationStep(1.0f, 8), 8 * 2048);
  EXPECT_EQ(EncodeQuantizationStep(0.75f, 8), 9 * 2048 + 1024);
  EXPECT_EQ(EncodeQuantizationStep(3.0f, 8), 7 * 2048 + 1024);
  // 1 + 2047.9/2048: the mantissa is truncated, not rounded up into the exponent.
  EXPECT_EQ(EncodeQuantizationStep(1.0f + 2047.9f / 2048.0f, 8), 8 * 2048 + 2047);
  EXPECT_DOUBLE_EQ(DecodeQuantizationStep(9 * 2048 + 1024, 8), 0.75);
  // Steps outside what the 5-bit exponent carries saturate instead of wrapping.
  EXPECT_EQ(EncodeQuantizationStep(1024.0f, 8) >> 11, 0);
  EXPECT_EQ(EncodeQuantizationStep(1e-20f, 8), 31 * 2048);
}

TEST(QuantizationTest, ModelAnchorsAndQualityFloor) {
  // q = 1, b = 8: exponent 0, so the LL step of a 0-level transform is 1.
  EXPECT_FLOAT_EQ(GetBandQuantizationStep(1.0f, 0, 0, 8), 1.0f);
  EXPECT_FLOAT_EQ(GetMinQuantizationStep(1.0f, 0, 8), 1.0f);
  EXPECT_EQ(GetBandQuantizationStep(0.0f, 1, 2, 10), GetBandQuantizationStep(1e-6f, 1, 2, 10));
  EXPECT_EQ(GetBandQuantizationStep(std::nanf(""), 1, 2, 10), GetBandQuantizationStep(1e-6f, 1, 2, 10));
  // Finer bands have larger norms, hence smaller steps; the minimum is over all bands.
  const float m = GetMinQuantizationStep(0.5f, 5, 12);
  for (int32_t l = 1; l <= 5; ++l)
    for (int32_t k = 1; k <= 3; ++k) EXPECT_LE(m, GetBandQuantizationStep(0.5f, k, l - 1, 12));
  EXPECT_LE(m, GetBandQuantizationStep(0.5f, 0, 5, 12));
}

TEST(QuantizationTest, QualityRangeCheckRefusesNaN) {
  EXPECT_TRUE(IsValidQuality(0.5f, 1.0f));
  EXPECT_TRUE(IsValidQuality(150.0f, 150.0f));
  EXPECT_FALSE(IsValidQuality(0.0f, 1.0f));
  EXPECT_FALSE(IsValidQuality(-1.0f, 1.0f));
  EXPECT_FALSE(IsValidQuality(1.5f, 1.0f));
  EXPECT_FALSE(IsValidQuality(std::nanf(""), 1.0f));
  EXPECT_FALSE(IsValidQuality(0.5f, std::nanf("")));
}

// At every quality the codec accepts (and at the extremes where the raw model gives 0 or
// an overflowed exponent) every band's step is positive and finite, both encodings are in
// range, and the QCD value (base b + 1) differs from the band tree's (base b) by exactly
// one in the exponent with the same mantissa: the two describe the same step.
TEST(QuantizationTest, StepsStayRepresentableAtExtremeQualities) {
  const float qualities[] = {0.0f, 1e-6f, 1e-3f, 0.01f, 0.5f, 1.0f, 2.0f, 10.0f, 150.0f};
  for (int32_t b = 1; b <= 16; ++b) {
    for (float q : qualities) {
      for (int32_t levels : {0, 5, 10, 17, 32}) {
        uint16_t* list = GetQuantizationSteps(levels, q, b);
        ASSERT_NE(list, nullptr);
        int32_t n = 0;
        auto check = [&](int32_t kind, int32_t index) {
          const float s = GetBandQuantizationStep(q, kind, index, b);
          ASSERT_TRUE(std::isfinite(s) && s > 0) << b << " " << q << " " << levels;
          const uint16_t tree = EncodeQuantizationStep(s, b);
          const int32_t e = tree >> 11;
          ASSERT_GE(e, 0);
          ASSERT_LE(e, 30) << "QCD exponent would overflow";
          ASSERT_EQ(list[n], static_cast<uint16_t>(tree + 2048)) << b << " " << q << " " << levels << " #" << n;
          ++n;
          ASSERT_GE(GetBitplanesNumber(false, s, b), 1);
        };
        check(0, levels);
        for (int32_t l = levels; l >= 1; --l)
          for (int32_t k = 1; k <= 3; ++k) check(k, l - 1);
        EXPECT_EQ(n, 3 * levels + 1);
        std::free(list);
        const float m = GetMinQuantizationStep(q, levels, b);
        EXPECT_TRUE(std::isfinite(m) && m >= std::ldexp(1.0f, b - 30));
      }
    }
  }
}

TEST(QuantizationTest, BitplaneBound) {
  EXPECT_EQ(GetBitplanesNumber(true, 1.0f, 12), 15);
  EXPECT_EQ(GetBitplanesNumber(false, 1.0f, 8), 8);
  EXPECT_EQ(GetBitplanesNumber(false, 0.5f, 8), 9);     // ceil(8 + ln 2 x 1.414214)
  EXPECT_EQ(GetBitplanesNumber(false, 512.0f, 8), 1);   // never below one
}

TEST(QuantizationTest, InclusionValuesMarkEmptyCodeblocks) {
  Codeblock cbs[3] = {};
  cbs[0].passes = 0;
  cbs[1].passes = 7;
  cbs[2].passes = 1;
  int32_t* v = GetInclusionValues(cbs, 3);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 999);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);
  std::free(v);
}

// 1-D synthesis norm of a unit coefficient in the low (or high) band of `level` under the
// encoder's 9/7 normalisation: the inverse transform of an impulse, measured on one row.
double SynthesisNorm97(int32_t level, bool high) {
  static std::map<std::pair<int32_t, bool>, double> cache;
  const auto key = std::make_pair(level, high);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const int32_t width = 24 << level;  // room for the support on both sides
  std::vector<double> c(width, 0.0);
  const auto regions = wavelet_reference::LevelRegions(width, 1, 0, 0, level);
  const int32_t lowW = (regions.back().width + 1) / 2;
  c[high ? lowW + lowW / 2 : lowW / 2] = 1.0;
  const std::vector<double> x = wavelet_reference::Inverse97(c, width, 1, 0, 0, level);
  double s = 0;
  for (double v : x) s += v * v;
  return cache[key] = std::sqrt(s);
}

// Entries beyond the historical ten levels must follow the filters as the first ten do:
// the ratio of table to filter norm stays where it is at level 10.
TEST(QuantizationTest, ExtendedNormsFollowTheFilters) {
  const int32_t kLast = 10;
  for (int32_t kind = 0; kind < 4; ++kind) {
    auto computed = [&](int32_t level) {
      const double lo = SynthesisNorm97(level, false), hi = SynthesisNorm97(level, true);
      return kind == 0 ? lo * lo : kind == 3 ? hi * hi : lo * hi;
    };
    auto table = [&](int32_t level) { return kDwt97Norms[kind][kind == 0 ? level : level - 1]; };
    const double anchor = table(kLast) / computed(kLast);
    for (int32_t level = kLast + 1; level <= 13; ++level) {
      EXPECT_NEAR(table(level) / computed(level), anchor, anchor * 2e-3) << "kind " << kind << " level " << level;
    }
  }
  // Every column an accepted level count can reach exists and is positive.
  for (int32_t l = 0; l <= kMaxDecompositionLevels; ++l) EXPECT_GT(GetDwt97Norm(0, l), 0.0f);
  for (int32_t l = 0; l < kMaxDecompositionLevels; ++l) {
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_GT(GetDwt97Norm(k, l), 0.0f);
      EXPECT_GT(kDwt53Norms[k][l], 0.0f);
    }
  }
}

}  // namespace
