// The wavelet stage of a tile: kernel choice by tile-component origin, band trees over the
// result, the plane exchange, and the level-0 copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "WaveletReference.h"
#include "encoder_j2k/ForwardDWT.h"
#include "encoder_j2k/SubbandTree.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

// An 8-bit RGB image of w x h in tw x th tiles, chroma subsampled (by 2 both ways, by 2 across).
void SubsampledGrid(TileGrid& grid, int32_t w, int32_t h, int32_t tw, int32_t th) {
  grid.XRsiz = {1, 2, 2};
  grid.YRsiz = {1, 2, 1};
  grid.subsampled = 1;
  grid.Init(VEXA_RGB8, 8, w, h, tw, th);
  grid.ComputeTiles(VEXA_RGB8, 0);
}

// A 29 x 23 image in 11 x 9 tiles (origins 0, 11, 22 and 0, 9, 18), chroma subsampled by 2:
// tile-component origins of both parities. Run once with deferred streams, so that every
// copy and launch must be ordered on the stage's stream.
void CheckForwardDWT(bool deferred) {
#if !defined(VEXA_USE_CUDA)
  vexa::cpu::test::SetDeferredStreams(deferred);
#else
  if (deferred) return;
#endif
  TileGrid grid;
  SubsampledGrid(grid, 29, 23, 11, 9);
  std::mt19937 rng(3);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (bool reversible : {true, false}) {
    for (int32_t levels : {0, 1, 3}) {
      for (int32_t ti = 0; ti < grid.tileCount; ++ti) {
        EncoderTile& t = grid.tiles[ti];
        const size_t cap = static_cast<size_t>(t.width) * t.height;
        void* planes[4];
        std::vector<std::vector<int32_t>> inputs(3);
        for (int c = 0; c < 4; ++c) ASSERT_EQ(cudaMalloc(&planes[c], cap * 4), cudaSuccess);
        for (int c = 0; c < 3; ++c) {
          inputs[c].resize(static_cast<size_t>(t.componentWidths[c]) * t.componentHeights[c]);
          for (auto& v : inputs[c]) v = static_cast<int32_t>(rng() % 512) - 256;
          if (reversible) {
            cudaMemcpy(planes[c], inputs[c].data(), inputs[c].size() * 4, cudaMemcpyHostToDevice);
          } else {
            const std::vector<float> f(inputs[c].begin(), inputs[c].end());
            cudaMemcpy(planes[c], f.data(), f.size() * 4, cudaMemcpyHostToDevice);
          }
        }
        void* const original[4] = {planes[0], planes[1], planes[2], planes[3]};
        EncoderSubband* trees[3] = {};
        ForwardDWT(reversible, grid, t, levels, trees, planes, 0.5f, stream, nullptr, nullptr);
        ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
        // Each component's transform now sits in what was the scratch plane before it.
        EXPECT_EQ(planes[0], original[3]);
        EXPECT_EQ(planes[1], original[0]);
        EXPECT_EQ(planes[2], original[1]);
        EXPECT_EQ(planes[3], original[2]);
        for (int c = 0; c < 3; ++c) {
          const int32_t w = t.componentWidths[c], h = t.componentHeights[c];
          const int32_t x0 = t.componentX0[c], y0 = t.componentY0[c];
          ASSERT_NE(trees[c], nullptr);
          EXPECT_EQ(static_cast<void*>(trees[c]->data), planes[c]);
          EXPECT_EQ(trees[c]->x0, x0);
          EXPECT_EQ(trees[c]->width, w);
          EXPECT_EQ(trees[c]->kind, levels == 0 ? kSubbandLL : kSubbandSplit);
          std::vector<int32_t> got(inputs[c].size());
          cudaMemcpy(got.data(), planes[c], got.size() * 4, cudaMemcpyDeviceToHost);
          if (reversible) {
            EXPECT_EQ(got, wavelet_reference::Forward53(inputs[c], w, h, x0, y0, levels))
                << "tile " << ti << " comp " << c << " levels " << levels;
          } else {
            const std::vector<double> in(inputs[c].begin(), inputs[c].end());
            const std::vector<double> ref = wavelet_reference::Forward97(in, w, h, x0, y0, levels);
            for (size_t i = 0; i < got.size(); ++i) {
              float f;
              std::memcpy(&f, &got[i], 4);
              ASSERT_NEAR(f, ref[i], 1e-3) << "tile " << ti << " comp " << c << " levels " << levels;
            }
          }
          FreeSubbandTree(trees[c]);
        }
        for (void* p : original) cudaFree(p);
      }
    }
  }
  cudaStreamDestroy(stream);
#if !defined(VEXA_USE_CUDA)
  vexa::cpu::test::Reset();
#endif
}

// A pass of many small tiles (both origin parities, subsampled chroma, edge tiles) laid out as
// the encoder lays them out, plane c of tile j at (c x tiles + j) planes: the pass-wide stage
// gives every tile the bits, band trees and plane exchanges of the stage run tile by tile.
TEST(ForwardDWTTest, PassOfSmallTilesMatchesTileByTile) {
  TileGrid grid;
  SubsampledGrid(grid, 37, 29, 6, 5);
  const int32_t N = grid.tileCount, C = 3;
  const size_t planeElements = 6 * 5;
  const size_t bytes = planeElements * 4 * (C + 1) * N;
  std::mt19937 rng(11);
  std::vector<uint32_t> input(bytes / 4);
  for (int32_t levels : {1, 2, 3}) {
    for (bool reversible : {true, false}) {
      for (auto& v : input) {
        const int32_t i = static_cast<int32_t>(rng() % 512) - 256;
        const float f = static_cast<float>(i);
        std::memcpy(&v, reversible ? static_cast<const void*>(&i) : static_cast<const void*>(&f), 4);
      }
      std::vector<uint32_t> results[2];
      std::vector<intptr_t> arrangement[2];
      for (int way = 0; way < 2; ++way) {
        uint8_t* buffer = nullptr;
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&buffer), bytes), cudaSuccess);
        cudaMemcpy(buffer, input.data(), bytes, cudaMemcpyHostToDevice);
        std::vector<void*> planes(static_cast<size_t>(N) * (C + 1));
        for (int32_t j = 0; j < N; ++j)
          for (int32_t c = 0; c <= C; ++c) planes[j * (C + 1) + c] = buffer + (c * N + j) * planeElements * 4;
        std::vector<std::vector<EncoderSubband*>> trees(N, std::vector<EncoderSubband*>(C, nullptr));
        for (int32_t j = 0; j < N; ++j) grid.tiles[j].bandTrees = trees[j].data();
        if (way == 0) {
          for (int32_t j = 0; j < N; ++j)
            ForwardDWT(reversible, grid, grid.tiles[j], levels, trees[j].data(), &planes[j * (C + 1)], 0.5f, nullptr,
                       nullptr, nullptr);
        } else {
          ForwardDWTPass(reversible, grid, grid.tiles, N, levels, planes.data(), 0.5f, nullptr, nullptr);
        }
        ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
        results[way].resize(bytes / 4);
        cudaMemcpy(results[way].data(), buffer, bytes, cudaMemcpyDeviceToHost);
        for (int32_t j = 0; j < N; ++j) {
          for (int32_t c = 0; c < C; ++c) {
            ASSERT_NE(trees[j][c], nullptr);
            EXPECT_EQ(static_cast<void*>(trees[j][c]->data), planes[j * (C + 1) + c]);
            FreeSubbandTree(trees[j][c]);
          }
          for (int32_t c = 0; c <= C; ++c)
            arrangement[way].push_back(static_cast<uint8_t*>(planes[j * (C + 1) + c]) - buffer);
        }
        cudaFree(buffer);
      }
      EXPECT_EQ(arrangement[1], arrangement[0]);
      // The transforms (the source planes are left holding scratch data, which may differ).
      for (int32_t j = 0; j < N; ++j) {
        for (int32_t c = 0; c < C; ++c) {
          const size_t at = static_cast<size_t>(arrangement[0][j * (C + 1) + c]) / 4;
          const size_t n = static_cast<size_t>(grid.tiles[j].componentWidths[c]) * grid.tiles[j].componentHeights[c];
          ASSERT_TRUE(std::equal(results[0].begin() + at, results[0].begin() + at + n, results[1].begin() + at))
              << "tile " << j << " component " << c << " levels " << levels << (reversible ? " 5/3" : " 9/7");
        }
      }
    }
  }
}

TEST(ForwardDWTTest, TransformsEveryTileComponentAtItsOwnOrigin) {
  CheckForwardDWT(false);
  CheckForwardDWT(true);
}

}  // namespace
