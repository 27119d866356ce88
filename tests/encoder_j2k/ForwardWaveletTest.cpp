// Forward 5/3 and 9/7 kernels (strip and direct, block and phase kernels) against the scalar
// reference of the standard's lifting, under every lane order of the CPU stand-in; the phase
// kernels give the block kernels' bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "WaveletReference.h"
#include "encoder_j2k/ForwardWavelet.h"
#include "platform/cuda/vexa_cuda.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

struct Size {
  int32_t w, h;
};
struct Origin {
  int32_t x, y;
};

const Size kSizes[] = {{1, 1}, {1, 17}, {17, 1}, {2, 3}, {7, 5}, {31, 32}, {33, 35}, {64, 1}, {65, 63}, {128, 128}};
// Odd and even origins; 1 stays odd at every level, 3 and 5 change parity on the way down.
const Origin kOrigins[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {5, 3}, {6, 7}};

enum class Family { Strip, Direct };

#if !defined(VEXA_USE_CUDA)
using vexa::cpu::test::LaneOrder;
const LaneOrder kLaneOrders[] = {LaneOrder::Forward, LaneOrder::Reverse, LaneOrder::Shuffled};
#endif

// Runs one launcher on a device copy of `in`; returns the destination plane.
template <typename T, typename Launch>
std::vector<T> RunOnDevice(const std::vector<T>& in, Launch launch) {
  const size_t bytes = in.size() * sizeof(T);
  T* src = nullptr;
  T* dst = nullptr;
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&src), bytes), cudaSuccess);
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dst), bytes), cudaSuccess);
  cudaMemcpy(src, in.data(), bytes, cudaMemcpyHostToDevice);
  cudaMemset(dst, 0, bytes);
  EXPECT_EQ(launch(src, dst), cudaSuccess);
  std::vector<T> out(in.size());
  EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  cudaMemcpy(out.data(), dst, bytes, cudaMemcpyDeviceToHost);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(src);
  cudaFree(dst);
  return out;
}

std::vector<int32_t> SeededPlane(int32_t w, int32_t h, int32_t range, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-range, range - 1);
  std::vector<int32_t> v(static_cast<size_t>(w) * h);
  for (auto& x : v) x = d(rng);
  return v;
}

constexpr KernelShape kKernels[] = {KernelShape::Blocks, KernelShape::Phases};

std::vector<int32_t> Run53(Family f, const std::vector<int32_t>& in, Size s, Origin o, int32_t levels,
                           KernelShape k = KernelShape::Blocks, int64_t oneThreadArea = kPhaseOneThreadArea) {
  return RunOnDevice(in, [&](int32_t* src, int32_t* dst) {
    return f == Family::Strip ? FDWT_CDF53(src, dst, s.w, s.h, levels, 0, k, oneThreadArea)
                              : DirectCDF53Lifting(src, dst, s.w, s.h, o.x, o.y, levels, 0, k, oneThreadArea);
  });
}

std::vector<float> Run97(Family f, const std::vector<float>& in, Size s, Origin o, int32_t levels,
                         KernelShape k = KernelShape::Blocks, int64_t oneThreadArea = kPhaseOneThreadArea) {
  return RunOnDevice(in, [&](float* src, float* dst) {
    return f == Family::Strip ? FDWT_CDF97(src, dst, s.w, s.h, levels, 0, k, oneThreadArea)
                              : DirectCDF97Lifting(src, dst, s.w, s.h, o.x, o.y, levels, 0, k, oneThreadArea);
  });
}

class ForwardWaveletTest : public ::testing::Test {
 protected:
  void TearDown() override {
#if !defined(VEXA_USE_CUDA)
    vexa::cpu::test::Reset();
#endif
  }
  // Runs body(family, size, origin, levels) over the case table: strip kernels at (0, 0),
  // direct kernels at every origin.
  template <typename Body>
  void ForEachCase(Body body) {
    for (const Size& s : kSizes) {
      for (int32_t levels = 1; levels <= 6; ++levels) {
        body(Family::Strip, s, Origin{0, 0}, levels);
        for (const Origin& o : kOrigins) body(Family::Direct, s, o, levels);
      }
    }
  }
  static void SetOrder(int i) {
#if !defined(VEXA_USE_CUDA)
    vexa::cpu::test::SetLaneOrder(kLaneOrders[i], 0x5eed + i);
#else
    (void)i;
#endif
  }
  static constexpr int kOrders = 3;
};

std::string Describe(Family f, Size s, Origin o, int32_t levels) {
  return std::string(f == Family::Strip ? "strip " : "direct ") + std::to_string(s.w) + "x" + std::to_string(s.h) +
         " at (" + std::to_string(o.x) + "," + std::to_string(o.y) + ") levels " + std::to_string(levels);
}

// 5/3: bit-exact against the reference, and the standard inverse gives the input back.
TEST_F(ForwardWaveletTest, Cdf53MatchesReferenceAndInvertsExactly) {
  uint32_t seed = 1;
  ForEachCase([&](Family f, Size s, Origin o, int32_t levels) {
    // 17-bit values: the range of RCT chroma of 16-bit data.
    const std::vector<int32_t> in = SeededPlane(s.w, s.h, 1 << 16, seed++);
    const std::vector<int32_t> expected = wavelet_reference::Forward53(in, s.w, s.h, o.x, o.y, levels);
    for (int order = 0; order < kOrders; ++order) {
      SetOrder(order);
      for (KernelShape k : kKernels) {
        const std::vector<int32_t> got = Run53(f, in, s, o, levels, k);
        ASSERT_EQ(got, expected) << Describe(f, s, o, levels) << " lane order " << order << " kernels "
                                 << static_cast<int>(k);
      }
    }
    ASSERT_EQ(wavelet_reference::Inverse53(expected, s.w, s.h, o.x, o.y, levels), in) << Describe(f, s, o, levels);
  });
}

// 9/7: within float rounding of the double-precision reference; identical under every lane
// order and bit for bit the same from the phase kernels. Lifting keeps magnitudes near the input's (the normalised low-pass gain is 1), and
// each level adds a few dozen rounding steps of relative size 2^-24, so the bound is
// 64 ulp-equivalents of the input range per level.
TEST_F(ForwardWaveletTest, Cdf97MatchesReferenceWithinFloatRounding) {
  uint32_t seed = 100;
  ForEachCase([&](Family f, Size s, Origin o, int32_t levels) {
    const std::vector<int32_t> ints = SeededPlane(s.w, s.h, 1 << 11, seed++);
    const std::vector<float> in(ints.begin(), ints.end());
    const std::vector<double> ind(ints.begin(), ints.end());
    const std::vector<double> expected = wavelet_reference::Forward97(ind, s.w, s.h, o.x, o.y, levels);
    const double tolerance = 2048.0 * 64.0 * std::ldexp(1.0, -24) * (levels + 1);
    std::vector<float> first;
    for (int order = 0; order < kOrders; ++order) {
      SetOrder(order);
      const std::vector<float> got = Run97(f, in, s, o, levels);
      if (order == 0) {
        first = got;
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
        ASSERT_LE(worst, tolerance) << Describe(f, s, o, levels);
      } else {
        ASSERT_EQ(std::memcmp(got.data(), first.data(), got.size() * sizeof(float)), 0)
            << Describe(f, s, o, levels) << " lane order " << order;
      }
      const std::vector<float> phases = Run97(f, in, s, o, levels, KernelShape::Phases);
      ASSERT_EQ(std::memcmp(phases.data(), first.data(), got.size() * sizeof(float)), 0)
          << Describe(f, s, o, levels) << " phase kernels, lane order " << order;
    }
    const std::vector<double> back = wavelet_reference::Inverse97(expected, s.w, s.h, o.x, o.y, levels);
    for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], ind[i], 1e-6) << Describe(f, s, o, levels);
  });
}

// The phase kernels' level loop hands the coarse levels to one thread at a region size: at
// every hand-over level (none, the first, a middle one, the last) it gives the block kernels'
// bits, with the copy between levels done by the column threads.
TEST_F(ForwardWaveletTest, PhaseLevelLoopGivesTheSameBitsAtEveryHandOver) {
  const Size sizes[] = {{300, 270}, {257, 131}};
  const int64_t areas[] = {0, 40 * 40, kPhaseOneThreadArea, INT64_MAX};
  uint32_t seed = 500;
  for (const Size& s : sizes) {
    for (const Origin& o : {Origin{0, 0}, Origin{5, 3}, Origin{1, 1}}) {
      for (Family f : {Family::Strip, Family::Direct}) {
        if (f == Family::Strip && (o.x || o.y)) continue;
        for (int32_t levels : {1, 2, 6}) {
          const std::vector<int32_t> in = SeededPlane(s.w, s.h, 1 << 12, seed++);
          const std::vector<float> inf(in.begin(), in.end());
          const std::vector<int32_t> blocks53 = Run53(f, in, s, o, levels);
          const std::vector<float> blocks97 = Run97(f, inf, s, o, levels);
          for (int64_t area : areas) {
            ASSERT_EQ(Run53(f, in, s, o, levels, KernelShape::Phases, area), blocks53)
                << Describe(f, s, o, levels) << " one thread from " << area;
            const std::vector<float> phases97 = Run97(f, inf, s, o, levels, KernelShape::Phases, area);
            ASSERT_EQ(std::memcmp(phases97.data(), blocks97.data(), phases97.size() * sizeof(float)), 0)
                << Describe(f, s, o, levels) << " one thread from " << area;
          }
        }
      }
    }
  }
}

// The first level's column phase of several planes in one launch, then each plane's levels:
// every plane gets the bits the block kernels give it alone.
TEST_F(ForwardWaveletTest, FirstColumnsOfSeveralPlanesInOneLaunch) {
  const Size s{300, 270};
  const int32_t planes = 3;
  const size_t n = static_cast<size_t>(s.w) * s.h;
  for (const Origin& o : {Origin{0, 0}, Origin{5, 3}}) {
    for (int32_t levels : {1, 5}) {
      const std::vector<int32_t> in53 = SeededPlane(s.w, s.h * planes, 1 << 12, 900 + levels);
      const std::vector<float> in97(in53.begin(), in53.end());
      auto plane = [&](const auto& all, int32_t p) {
        return std::vector<typename std::decay_t<decltype(all)>::value_type>(all.begin() + p * n,
                                                                             all.begin() + (p + 1) * n);
      };
      auto run = [&](const auto& all) {
        using T = typename std::decay_t<decltype(all)>::value_type;
        return RunOnDevice(all, [&](T* src, T* dst) {
          EXPECT_TRUE(LiftFirstColumnsOfPlanes(src, static_cast<int64_t>(n), planes, s.w, s.h, o.y, levels,
                                               kPhaseOneThreadArea, 0));
          for (int32_t p = 0; p < planes; ++p) {
            RunPhaseLevels(src + p * n, dst + p * n, s.w, s.h, o.x, o.y, levels, kPhaseOneThreadArea, 0, true);
          }
          return cudaPeekAtLastError();
        });
      };
      const std::vector<int32_t> got53 = run(in53);
      const std::vector<float> got97 = run(in97);
      for (int32_t p = 0; p < planes; ++p) {
        ASSERT_EQ(plane(got53, p), Run53(Family::Direct, plane(in53, p), s, o, levels))
            << "plane " << p << " levels " << levels;
        const std::vector<float> want = Run97(Family::Direct, plane(in97, p), s, o, levels);
        ASSERT_EQ(std::memcmp(plane(got97, p).data(), want.data(), n * sizeof(float)), 0)
            << "plane " << p << " levels " << levels;
      }
    }
  }
}

// A constant plane has LL equal to the constant (5/3) and every high band 0, at any parity.
TEST_F(ForwardWaveletTest, ConstantPlaneGivesZeroHighBands) {
  const Size s{37, 29};
  for (const Origin& o : kOrigins) {
    for (Family f : {Family::Strip, Family::Direct}) {
      if (f == Family::Strip && (o.x || o.y)) continue;
      const std::vector<int32_t> in(static_cast<size_t>(s.w) * s.h, 77);
      const std::vector<int32_t> got = Run53(f, in, s, o, 1);
      const int32_t lowW = (s.w + 1 - (o.x & 1)) / 2, lowH = (s.h + 1 - (o.y & 1)) / 2;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], i < static_cast<size_t>(lowW) * lowH ? 77 : 0) << i;
      }
      const std::vector<float> inf(in.begin(), in.end());
      const std::vector<float> g97 = Run97(f, inf, s, o, 1);
      for (size_t i = static_cast<size_t>(lowW) * lowH; i < g97.size(); ++i) ASSERT_NEAR(g97[i], 0.0f, 1e-4f) << i;
    }
  }
}

// One sample at an odd origin is the HH band: doubled in each direction under 5/3, unchanged
// under 9/7; at an even origin it is LL and unchanged under both.
TEST_F(ForwardWaveletTest, SingleSampleAtOddOrigin) {
  EXPECT_EQ(Run53(Family::Direct, {5}, {1, 1}, {1, 1}, 1), std::vector<int32_t>{20});
  EXPECT_EQ(Run97(Family::Direct, {5.0f}, {1, 1}, {1, 1}, 1), std::vector<float>{5.0f});
  EXPECT_EQ(Run53(Family::Direct, {5}, {1, 1}, {1, 0}, 1), std::vector<int32_t>{10});
  EXPECT_EQ(Run53(Family::Strip, {5}, {1, 1}, {0, 0}, 3), std::vector<int32_t>{5});
}

}  // namespace
