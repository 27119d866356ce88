// Single-precision models of the 9/7 wavelet kernels, rounding exactly where the kernels
// round: every product and sum is its own rounding, in the kernels' order (forward: columns,
// rows, then the band scaling, y before x; inverse: the input scaling, x before y, then rows,
// then columns). Products go through std::fma(a, b, -0) (the correctly rounded product, signed
// zeros kept), so no compiler flag can fuse them with the sum that follows. With fused = true
// every lifting step is one fused multiply-add instead: what a contracting compiler would
// make of the kernels, so that a test can show its data tells the two apart.
// Levels follow wavelet_reference::LevelRegions and the band layout of WaveletReference.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/encoder_j2k/WaveletReference.h"

namespace float_model {

inline float Mul(float a, float b) { return std::fma(a, b, -0.0f); }

inline int32_t MirrorIndex(int64_t i, int64_t n) {
  if (n < 2) return 0;
  const int64_t p = 2 * n - 2;
  const int64_t r = (i < 0 ? -i : i) % p;
  return static_cast<int32_t>(r < p - r ? r : p - r);
}

// Four lifting steps on a line of n samples whose first has absolute coordinate i0; step k
// updates the samples of odd coordinate when highFirst == ((k & 1) == 0).
inline std::vector<float> LiftLine(const std::vector<float>& x, int64_t i0, const float (&c)[4], bool highFirst,
                                   bool fused) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<float> v(x.size() + 8);
  for (int64_t i = 0; i < n + 8; ++i) v[i] = x[MirrorIndex(i - 4, n)];
  for (int k = 0; k < 4; ++k) {
    const bool high = ((k & 1) == 0) == highFirst;
    for (int64_t i = 1 + k; i < n + 7 - k; ++i) {
      if (((i0 + i - 4) & 1) != (high ? 1 : 0)) continue;
      const float sum = v[i - 1] + v[i + 1];
      v[i] = fused ? std::fma(c[k], sum, v[i]) : v[i] + Mul(c[k], sum);
    }
  }
  return std::vector<float>(v.begin() + 4, v.begin() + 4 + n);
}

struct Geometry {
  int32_t W, H, px, py, lowW, highW, lowH, highH;
  explicit Geometry(const wavelet_reference::LevelRegion& r)
      : W(r.width), H(r.height), px(r.x0 & 1), py(r.y0 & 1), lowW((W + 1 - px) / 2), highW(W - lowW),
        lowH((H + 1 - py) / 2), highH(H - lowH) {}
  // Index in the band layout of the sample at region coordinates (x, y): x >> 1 and y >> 1
  // within its band, whatever the parities.
  int64_t Band(int32_t x, int32_t y) const {
    const bool hx = ((x + px) & 1) != 0, hy = ((y + py) & 1) != 0;
    const int64_t off = !hy ? (hx ? int64_t{lowW} * lowH : 0) : int64_t{lowH} * W + (hx ? int64_t{highH} * lowW : 0);
    return off + int64_t{y >> 1} * (hx ? highW : lowW) + (x >> 1);
  }
};

template <typename Fn>
void Columns(std::vector<float>& a, int32_t W, int32_t H, Fn fn) {
  for (int32_t x = 0; x < W; ++x) {
    std::vector<float> col(H);
    for (int32_t y = 0; y < H; ++y) col[y] = a[int64_t{y} * W + x];
    col = fn(col);
    for (int32_t y = 0; y < H; ++y) a[int64_t{y} * W + x] = col[y];
  }
}
template <typename Fn>
void Rows(std::vector<float>& a, int32_t W, int32_t H, Fn fn) {
  for (int32_t y = 0; y < H; ++y) {
    std::vector<float> row(a.begin() + int64_t{y} * W, a.begin() + int64_t{y + 1} * W);
    row = fn(row);
    std::copy(row.begin(), row.end(), a.begin() + int64_t{y} * W);
  }
}

// The encoder's forward transform (low-pass x 1/K, high-pass x K/2 per direction longer
// than one sample; a line of one sample is kept).
inline std::vector<float> Forward97(const std::vector<float>& in, int32_t width, int32_t height, int32_t x0,
                                    int32_t y0, int32_t levels, bool fused = false) {
  static constexpr float c[4] = {-1.5861343f, -0.0529801f, 0.8829111f, 0.4435069f};
  constexpr float kLow = 0.8128931f, kHigh = 0.6150871f;
  std::vector<float> plane(in);
  for (const auto& r : wavelet_reference::LevelRegions(width, height, x0, y0, levels)) {
    const Geometry g(r);
    std::vector<float> a(plane.begin(), plane.begin() + int64_t{g.W} * g.H);
    if (g.H > 1) Columns(a, g.W, g.H, [&](const std::vector<float>& l) { return LiftLine(l, r.y0, c, true, fused); });
    if (g.W > 1) Rows(a, g.W, g.H, [&](const std::vector<float>& l) { return LiftLine(l, r.x0, c, true, fused); });
    for (int32_t y = 0; y < g.H; ++y) {
      for (int32_t x = 0; x < g.W; ++x) {
        float v = a[int64_t{y} * g.W + x];
        if (g.H > 1) v = Mul(v, ((y + g.py) & 1) ? kHigh : kLow);
        if (g.W > 1) v = Mul(v, ((x + g.px) & 1) ? kHigh : kLow);
        plane[g.Band(x, y)] = v;
      }
    }
  }
  return plane;
}

// The decoder's inverse transform of coefficients on the T.800 scale (low-pass x K,
// high-pass x 1/K per direction longer than one sample; a high-pass line of one sample is
// halved).
inline std::vector<float> Inverse97(const std::vector<float>& bands, int32_t width, int32_t height, int32_t x0,
                                    int32_t y0, int32_t levels, bool fused = false) {
  static constexpr float c[4] = {-0.4435069f, -0.8829111f, 0.0529801f, 1.5861343f};
  constexpr float kK = 1.2301741f, kInvK = 0.8128931f;
  std::vector<float> plane(bands);
  const auto regions = wavelet_reference::LevelRegions(width, height, x0, y0, levels);
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    const Geometry g(*it);
    std::vector<float> a(int64_t{g.W} * g.H);
    for (int32_t y = 0; y < g.H; ++y) {
      for (int32_t x = 0; x < g.W; ++x) {
        float v = plane[g.Band(x, y)];
        if (g.W > 1) v = Mul(v, ((x + g.px) & 1) ? kInvK : kK);
        if (g.H > 1) v = Mul(v, ((y + g.py) & 1) ? kInvK : kK);
        a[int64_t{y} * g.W + x] = v;
      }
    }
    auto single = [](std::vector<float> l, bool high) {
      if (high) l[0] = Mul(l[0], 0.5f);
      return l;
    };
    Rows(a, g.W, g.H, [&](const std::vector<float>& l) {
      return g.W > 1 ? LiftLine(l, it->x0, c, false, fused) : single(l, g.px != 0);
    });
    Columns(a, g.W, g.H, [&](const std::vector<float>& l) {
      return g.H > 1 ? LiftLine(l, it->y0, c, false, fused) : single(l, g.py != 0);
    });
    std::copy(a.begin(), a.end(), plane.begin());
  }
  return plane;
}

// Runs kernel(strip, plane, w, h, x0, y0, levels) over a table of shapes, origins and
// levels on seeded fractional data and compares its output bit for bit with
// model(plane, w, h, x0, y0, levels, fused); also checks that the data would expose fusing.
template <typename Kernel, typename Model>
void ExpectKernelMatchesModel(Kernel kernel, Model model, uint32_t seed) {
  struct Case {
    int32_t w, h, x0, y0, levels;
    bool strip;
  };
  const Case cases[] = {{1, 1, 1, 1, 1, false},  {2, 3, 1, 0, 2, false},   {7, 5, 0, 1, 3, false},
                        {1, 40, 1, 1, 3, false}, {40, 1, 0, 0, 2, true},   {33, 35, 1, 1, 4, false},
                        {65, 63, 5, 3, 5, false}, {65, 63, 0, 0, 5, true}, {128, 96, 0, 0, 3, true},
                        {128, 96, 6, 7, 3, false}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1024.0f, 1024.0f);
  for (const Case& c : cases) {
    const std::string name = (c.strip ? "strip " : "direct ") + std::to_string(c.w) + "x" + std::to_string(c.h) +
                             " at " + std::to_string(c.x0) + "," + std::to_string(c.y0);
    std::vector<float> in(static_cast<size_t>(c.w) * c.h);
    for (float& v : in) v = d(rng);
    const std::vector<float> want = model(in, c.w, c.h, c.x0, c.y0, c.levels, false);
    const std::vector<float> got = kernel(c.strip, in, c.w, c.h, c.x0, c.y0, c.levels);
    ASSERT_EQ(got.size(), want.size()) << name;
    ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << name;
    if (in.size() >= 32) {
      const std::vector<float> fused = model(in, c.w, c.h, c.x0, c.y0, c.levels, true);
      EXPECT_NE(std::memcmp(fused.data(), want.data(), got.size() * sizeof(float)), 0) << name;
    }
  }
}

}  // namespace float_model
