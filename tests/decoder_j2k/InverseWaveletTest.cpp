// Inverse 5/3 and 9/7 kernels (direct and strip) against the scalar reference of the
// standard's lifting, under every lane order of the CPU stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "decoder_j2k/InverseWavelet.h"
#include "platform/cuda/vexa_cuda.h"
#include "tests/encoder_j2k/WaveletReference.h"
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

const Size kSizes[] = {{1, 1}, {1, 17}, {17, 1}, {2, 3}, {7, 5}, {33, 35}, {65, 63}, {128, 128}};
// Both parities; 1 stays odd at every level, 5 and 3 change parity on the way down.
const Origin kOrigins[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {5, 3}};

#if !defined(VEXA_USE_CUDA)
using vexa::cpu::test::LaneOrder;
const LaneOrder kLaneOrders[] = {LaneOrder::Forward, LaneOrder::Reverse, LaneOrder::Shuffled};
#endif

// Runs one launcher on a device copy of the band plane; returns the output plane.
template <typename T, typename Launch>
std::vector<T> RunOnDevice(const std::vector<T>& bands, Launch launch) {
  const size_t bytes = bands.size() * sizeof(T);
  T* band = nullptr;
  T* out = nullptr;
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&band), bytes), cudaSuccess);
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), bytes), cudaSuccess);
  cudaMemcpy(band, bands.data(), bytes, cudaMemcpyHostToDevice);
  cudaMemset(out, 0x5A, bytes);
  EXPECT_EQ(launch(band, out), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  std::vector<T> result(bands.size());
  cudaMemcpy(result.data(), out, bytes, cudaMemcpyDeviceToHost);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(band);
  cudaFree(out);
  return result;
}

std::vector<int32_t> SeededPlane(int32_t w, int32_t h, int32_t range, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-range, range - 1);
  std::vector<int32_t> v(static_cast<size_t>(w) * h);
  for (auto& x : v) x = d(rng);
  return v;
}

// Rescales the encoder's 9/7 planes (high-pass x K/2) to the T.800 scale (high-pass x K):
// x 2 per high-pass direction, level by level. A line of one high-pass sample is also x 2
// (T.800 F.4.3 doubles it; the encoder's 9/7 keeps it as it is).
std::vector<float> ToT800Scale(const std::vector<double>& coeffs, int32_t w, int32_t h, int32_t x0, int32_t y0,
                               int32_t levels) {
  std::vector<double> c = coeffs;
  for (const auto& r : wavelet_reference::LevelRegions(w, h, x0, y0, levels)) {
    const int32_t lowW = (r.width + 1 - (r.x0 & 1)) / 2, lowH = (r.height + 1 - (r.y0 & 1)) / 2;
    const int32_t highW = r.width - lowW, highH = r.height - lowH;
    const double fx = 2.0, fy = 2.0;
    auto scale = [&](int64_t offset, int32_t bw, int32_t bh, double f) {
      for (int64_t i = 0; i < int64_t{bw} * bh; ++i) c[offset + i] *= f;
    };
    scale(int64_t{lowW} * lowH, highW, lowH, fx);                                   // HL
    scale(int64_t{lowH} * r.width, lowW, highH, fy);                                // LH
    scale(int64_t{lowH} * r.width + int64_t{highH} * lowW, highW, highH, fx * fy);  // HH
  }
  return std::vector<float>(c.begin(), c.end());
}

class InverseWaveletTest : public ::testing::Test {
 protected:
  void TearDown() override {
#if !defined(VEXA_USE_CUDA)
    vexa::cpu::test::Reset();
#endif
  }
  template <typename Body>
  void ForEachLaneOrder(Body body) {
#if !defined(VEXA_USE_CUDA)
    for (LaneOrder order : kLaneOrders) {
      vexa::cpu::test::SetLaneOrder(order, 7);
      SCOPED_TRACE(static_cast<int>(order));
      body();
    }
#else
    body();
#endif
  }
};

TEST_F(InverseWaveletTest, Cdf53RebuildsTheForwardTransformExactly) {
  ForEachLaneOrder([&] {
    uint32_t seed = 1;
    for (Size s : kSizes) {
      for (Origin o : kOrigins) {
        for (int32_t levels = 0; levels <= 6; ++levels) {
          SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " at " << o.x << "," << o.y << " L" << levels);
          const auto input = SeededPlane(s.w, s.h, 1 << 11, seed++);
          const auto bands = wavelet_reference::Forward53(input, s.w, s.h, o.x, o.y, levels);
          const auto got = RunOnDevice(bands, [&](int32_t* band, int32_t* out) {
            return InverseCDF53Lifting(band, out, s.w, s.h, o.x, o.y, levels, 0);
          });
          ASSERT_EQ(got, input);
        }
      }
    }
  });
}

// 9/7: float synthesis within single-precision tolerance of the double reference, for the
// direct kernel at every origin and the strip kernel at origin (0, 0).
TEST_F(InverseWaveletTest, Cdf97MatchesTheDoubleReference) {
  ForEachLaneOrder([&] {
    uint32_t seed = 100;
    for (Size s : kSizes) {
      for (Origin o : kOrigins) {
        for (int32_t levels = 0; levels <= 6; ++levels) {
          SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " at " << o.x << "," << o.y << " L" << levels);
          const auto ints = SeededPlane(s.w, s.h, 128, seed++);
          const std::vector<double> input(ints.begin(), ints.end());
          const auto encoderBands = wavelet_reference::Forward97(input, s.w, s.h, o.x, o.y, levels);
          const auto expected = wavelet_reference::Inverse97(encoderBands, s.w, s.h, o.x, o.y, levels);
          const auto bands = ToT800Scale(encoderBands, s.w, s.h, o.x, o.y, levels);
          const auto direct = RunOnDevice(bands, [&](float* band, float* out) {
            return InverseCDF97Lifting(band, out, s.w, s.h, o.x, o.y, levels, 0);
          });
          for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_NEAR(direct[i], expected[i], 2e-3) << "direct, sample " << i;
            ASSERT_NEAR(direct[i], input[i], 2e-3) << "direct vs input, sample " << i;
          }
          if (o.x != 0 || o.y != 0) continue;
          const auto strip = RunOnDevice(bands, [&](float* band, float* out) {
            return IDWT_CDF97(band, out, s.w, s.h, levels, 0);
          });
          for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(strip[i], expected[i], 2e-3) << "strip, sample " << i;
        }
      }
    }
  });
}

// The strip kernel's windows: tall planes need several windows per block (steps > 1) and
// several blocks per column of strips.
TEST_F(InverseWaveletTest, Cdf97StripCarriesRowsAcrossWindows) {
  const Size sizes[] = {{70, 200}, {3, 181}, {130, 97}};
  ForEachLaneOrder([&] {
    for (Size s : sizes) {
      for (int32_t levels : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " L" << levels);
        const auto ints = SeededPlane(s.w, s.h, 128, 7);
        const std::vector<double> input(ints.begin(), ints.end());
        const auto encoderBands = wavelet_reference::Forward97(input, s.w, s.h, 0, 0, levels);
        const auto bands = ToT800Scale(encoderBands, s.w, s.h, 0, 0, levels);
        const auto strip = RunOnDevice(bands, [&](float* band, float* out) {
          return IDWT_CDF97(band, out, s.w, s.h, levels, 0);
        });
        for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(strip[i], input[i], 2e-3) << "sample " << i;
      }
    }
  });
}

// The two kernel shapes of the direct launchers agree bit for bit, 9/7 included, at every
// size, origin parity and level count (the checks above run the device's shape).
TEST_F(InverseWaveletTest, PhasesMatchDirectKernelsBitForBit) {
  uint32_t seed = 500;
  std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back({700, 390});  // launches per level above the coarse levels done in one
  for (Size s : sizes) {
    for (Origin o : kOrigins) {
      for (int32_t levels = 1; levels <= 6; ++levels) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " at " << o.x << "," << o.y << " L" << levels);
        const auto ints = SeededPlane(s.w, s.h, 1 << 12, seed++);
        std::vector<int32_t> got53[2];
        std::vector<float> got97[2];
        const std::vector<float> floats(ints.begin(), ints.end());
        for (InverseKernels k : {InverseKernels::Direct, InverseKernels::Phases}) {
          const int i = k == InverseKernels::Phases;
          got53[i] = RunOnDevice(ints, [&](int32_t* band, int32_t* out) {
            return InverseCDF53Lifting(band, out, s.w, s.h, o.x, o.y, levels, 0, k);
          });
          got97[i] = RunOnDevice(floats, [&](float* band, float* out) {
            return InverseCDF97Lifting(band, out, s.w, s.h, o.x, o.y, levels, 0, k);
          });
        }
        ASSERT_EQ(got53[0], got53[1]);
        ASSERT_EQ(0, std::memcmp(got97[0].data(), got97[1].data(), got97[0].size() * sizeof(float)));
      }
    }
  }
}

// A tile grid (T.800 B.3): image area [x0, x1) x [y0, y1) on the reference grid, tiles of tw x th
// from (tx, ty), components 1 and 2 subsampled by (dx, dy).
struct TileGrid {
  int32_t x0, y0, x1, y1, tx, ty, tw, th, dx, dy;
};

struct TileComponent {
  int32_t x0, y0, w, h;
};

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

std::vector<std::vector<TileComponent>> TileComponents(const TileGrid& g) {
  std::vector<std::vector<TileComponent>> tiles;
  for (int32_t q = 0; g.ty + q * g.th < g.y1; ++q) {
    for (int32_t p = 0; g.tx + p * g.tw < g.x1; ++p) {
      const int32_t ax0 = std::max(g.tx + p * g.tw, g.x0), ax1 = std::min(g.tx + (p + 1) * g.tw, g.x1);
      const int32_t ay0 = std::max(g.ty + q * g.th, g.y0), ay1 = std::min(g.ty + (q + 1) * g.th, g.y1);
      if (ax0 >= ax1 || ay0 >= ay1) continue;
      std::vector<TileComponent> tile;
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t dx = c ? g.dx : 1, dy = c ? g.dy : 1;
        const int32_t x0 = CeilDiv(ax0, dx), y0 = CeilDiv(ay0, dy);
        tile.push_back({x0, y0, CeilDiv(ax1, dx) - x0, CeilDiv(ay1, dy) - y0});
      }
      tiles.push_back(tile);
    }
  }
  return tiles;
}

// The tile worker's calls: every tile-component of every tile of a grid rebuilt from seeded bands
// into the tile's scratch plane, whose plane then serves the tile's next component. One launch for
// a group of tiles gives the same bits as tile-component by tile-component launches of either
// kernel shape.
TEST_F(InverseWaveletTest, TileGroupsMatchTileByTileLaunches) {
  const TileGrid grids[] = {
      {0, 0, 130, 96, 0, 0, 64, 48, 1, 1},       // tiles clipped at the far edges
      {7, 5, 107, 85, 3, 2, 48, 40, 1, 1},       // image and tile offsets
      {1, 0, 66, 47, 1, 0, 33, 21, 2, 2},        // subsampled chroma, odd sizes
      {9, 9, 69, 59, 5, 5, 5, 5, 2, 1},          // more tiles than one launch takes, deep levels
      {0, 0, 1000, 400, 0, 0, 700, 400, 2, 2},   // a tile too large for the one-thread path beside one that is not
      {3, 3, 9, 12, 0, 0, 4, 4, 1, 1},           // tiles of one column or row
  };
  uint32_t seed = 900;
  for (const TileGrid& g : grids) {
    const auto tiles = TileComponents(g);
    int64_t planeElements = 0;
    for (const auto& t : tiles)
      for (const auto& tc : t) planeElements = std::max<int64_t>(planeElements, int64_t{tc.w} * tc.h);
    const size_t planes = tiles.size() * 4;  // three components and a scratch plane per tile
    for (int32_t levels : {1, 3, 6}) {
      for (bool reversible : {true, false}) {
        SCOPED_TRACE(::testing::Message() << g.x1 << "x" << g.y1 << " tiles " << g.tw << "x" << g.th << " L" << levels
                                          << (reversible ? " 5/3" : " 9/7"));
        std::vector<int32_t> ints = SeededPlane(static_cast<int32_t>(planeElements), static_cast<int32_t>(planes),
                                                1 << 12, seed++);
        std::vector<float> floats(ints.begin(), ints.end());
        const void* host = reversible ? static_cast<const void*>(ints.data()) : static_cast<const void*>(floats.data());
        const size_t bytes = ints.size() * 4;
        // 0: tile-component launches (Direct), 1: the same in phases, 2: one call for the group.
        std::vector<uint8_t> results[3];
        std::vector<std::vector<void*>> finalPlanes;
        for (int path = 0; path < 3; ++path) {
          uint8_t* device = nullptr;
          ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), bytes), cudaSuccess);
          ASSERT_EQ(cudaMemcpy(device, host, bytes, cudaMemcpyHostToDevice), cudaSuccess);
          std::vector<InverseTileJob> jobs;
          finalPlanes.assign(tiles.size(), {});
          for (size_t t = 0; t < tiles.size(); ++t) {
            std::vector<void*> list;
            for (size_t k = 0; k < 4; ++k) list.push_back(device + (t * 4 + k) * planeElements * 4);
            // Some tiles leave their last component alone (as the worker does with components it
            // does not decode), so that chains straddle the launches of a group.
            for (size_t c = 0; c < (t % 5 == 1 ? 2u : 3u); ++c) {
              const TileComponent& tc = tiles[t][c];
              jobs.push_back({list[c], list[3], tc.w, tc.h, tc.x0, tc.y0, levels, static_cast<int32_t>(t)});
              std::swap(list[c], list[3]);
            }
            finalPlanes[t] = list;
          }
          if (path == 2) {
            ASSERT_EQ(InverseLiftingTiles(jobs.data(), static_cast<int32_t>(jobs.size()), reversible, 0), cudaSuccess);
          } else {
            const InverseKernels k = path == 0 ? InverseKernels::Direct : InverseKernels::Phases;
            for (const InverseTileJob& j : jobs) {
              const cudaError_t e =
                  reversible ? InverseCDF53Lifting(static_cast<int32_t*>(j.band), static_cast<int32_t*>(j.out), j.width,
                                                   j.height, j.x0, j.y0, j.levels, 0, k)
                             : InverseCDF97Lifting(static_cast<float*>(j.band), static_cast<float*>(j.out), j.width,
                                                   j.height, j.x0, j.y0, j.levels, 0, k);
              ASSERT_EQ(e, cudaSuccess);
            }
          }
          ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
          for (size_t t = 0; t < tiles.size(); ++t) {
            for (size_t c = 0; c < 3; ++c) {
              const size_t n = static_cast<size_t>(tiles[t][c].w) * tiles[t][c].h * 4;
              const size_t at = results[path].size();
              results[path].resize(at + n);
              ASSERT_EQ(cudaMemcpy(results[path].data() + at, finalPlanes[t][c], n, cudaMemcpyDeviceToHost),
                        cudaSuccess);
            }
          }
          cudaFree(device);
        }
        ASSERT_EQ(results[0], results[1]);
        ASSERT_EQ(results[0], results[2]);
      }
    }
  }
}

// A 1 x 1 high-pass sample is halved per odd direction of length 1 (T.800 F.3.7).
TEST_F(InverseWaveletTest, SingleHighPassSampleIsHalvedPerOddDirection) {
  const struct {
    Origin o;
    int32_t expected;
  } cases[] = {{{0, 0}, 8}, {{1, 0}, 4}, {{0, 1}, 4}, {{1, 1}, 2}};
  for (const auto& c : cases) {
    const auto got = RunOnDevice(std::vector<int32_t>{8}, [&](int32_t* band, int32_t* out) {
      return InverseCDF53Lifting(band, out, 1, 1, c.o.x, c.o.y, 1, 0);
    });
    EXPECT_EQ(got[0], c.expected) << c.o.x << "," << c.o.y;
    const auto gotF = RunOnDevice(std::vector<float>{8.0f}, [&](float* band, float* out) {
      return InverseCDF97Lifting(band, out, 1, 1, c.o.x, c.o.y, 1, 0);
    });
    EXPECT_EQ(gotF[0], static_cast<float>(c.expected)) << c.o.x << "," << c.o.y;
  }
}

}  // namespace

#if !defined(VEXA_USE_CUDA)
namespace {

// Every level's copy and launch is queued on the caller's stream, in order: with deferred
// streams nothing runs before the stream is synchronised, and the result is still exact.
TEST_F(InverseWaveletTest, QueuesEveryLevelOnTheCallersStream) {
  const Size s{45, 38};
  const auto input = SeededPlane(s.w, s.h, 1 << 10, 3);
  const auto bands = wavelet_reference::Forward53(input, s.w, s.h, 3, 2, 4);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  const size_t bytes = bands.size() * 4;
  int32_t* band = nullptr;
  int32_t* out = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&band), bytes), cudaSuccess);
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), bytes), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(band, bands.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  vexa::cpu::test::SetDeferredStreams(true);
  ASSERT_EQ(InverseCDF53Lifting(band, out, s.w, s.h, 3, 2, 4, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  std::vector<int32_t> got(bands.size());
  ASSERT_EQ(cudaMemcpy(got.data(), out, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got, input);
  cudaFree(band);
  cudaFree(out);
  cudaStreamDestroy(stream);
}

// A failed copy between levels or a failed launch is returned to the caller.
TEST_F(InverseWaveletTest, ReportsCopyAndLaunchFailures) {
  std::vector<float> bands(64 * 64, 1.0f);
  float* band = nullptr;
  float* out = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&band), bands.size() * 4), cudaSuccess);
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), bands.size() * 4), cudaSuccess);
  vexa::cpu::test::FailNthCopy(1);
  EXPECT_EQ(InverseCDF97Lifting(band, out, 64, 64, 0, 0, 3, 0, InverseKernels::Direct), cudaErrorUnknown);
  vexa::cpu::test::FailNthCopy(0);
  cudaGetLastError();
  vexa::cpu::test::FailNthLaunch(2);
  EXPECT_EQ(IDWT_CDF97(band, out, 64, 64, 3, 0), cudaErrorLaunchFailure);
  vexa::cpu::test::FailNthLaunch(0);
  cudaGetLastError();
  cudaFree(band);
  cudaFree(out);
}

}  // namespace
#endif
