// The zero bit-plane scan and a whole tile through Tier1Encode, decoded back by the
// reference decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Tier1Reference.h"
#include "Tier1PoolFixture.h"
#include "Tier1TreeTile.h"
#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/SubbandTree.h"
#include "encoder_j2k/Tier1Encode.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/TileGrid.h"

namespace {

using tier1test::Leaves;
using tier1test::TreeTile;

// Four code-blocks, one per 32 x 32 band of a one-level 64 x 64 tile. The scan runs twice over the
// same table, first with every count within its band's Mb and then with one count above it.
TEST(Tier1ZeroBitplanes, CountsAndExtraGuardBits) {
  TileGrid grid;
  grid.Init(VEXA_I8, 8, 64, 64, 64, 64);
  grid.tileCount = 1;
  TreeTile t(64, 64, 0, 0, 1);
  grid.tiles[0].components = 1;
  grid.tiles[0].codeblockOffset = 2;
  grid.tiles[0].bandTrees = &t.root;
  CountCodeblocks(&t.root, 1, 32, 32);
  std::vector<Codeblock> table(2 + 4);
  std::vector<CodeblockJob> jobs(4);
  // The bands are pointed at the start of the table here, although the tile's records begin at
  // entry 2. The scan adds the tile's offset itself, so the pointers have to be un-rebased each
  // time it runs.
  ASSERT_EQ(BuildCodeblockJobs(grid.tiles[0], jobs.data(), 4, table.data(), 32, 32, nullptr), 4);
  std::vector<EncoderSubband*> bands;
  Leaves(t.root, &bands);
  // Band i gets i bit-planes fewer than its Mb, so its expected zero bit-plane count is i. Lengths
  // run 10, 11, 12, 13, which makes 13 the largest.
  for (int i = 0; i < 4; ++i) table[2 + i] = Codeblock{bands[i]->Mb - i, 1, nullptr, nullptr, 10 + i, 0};
  Tier1ImageStatus s = ComputeZeroBitplanesOfImage(grid);
  EXPECT_EQ(s.extraGuardBits, 0);
  EXPECT_EQ(s.largestLength, 13u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bands[i]->codeblocks, table.data() + 2 + i) << "rebased by the tile's offset";
    EXPECT_EQ(bands[i]->zeroBitplanes[0], i);
  }
  // One code-block one bit-plane beyond its band's Mb: every count gains one guard bit.
  for (EncoderSubband* b : bands) b->codeblocks -= 2;
  // Band 3 now needs Mb + 1 bit-planes, so one guard bit is added for all bands. Its own count
  // becomes Mb + 1 - (Mb + 1) = 0, and band 0, which had 0, becomes 1.
  table[2 + 3].bitplanes = bands[3]->Mb + 1;
  s = ComputeZeroBitplanesOfImage(grid);
  EXPECT_EQ(s.extraGuardBits, 1);
  EXPECT_EQ(bands[3]->zeroBitplanes[0], 0);
  EXPECT_EQ(bands[0]->zeroBitplanes[0], 1);
  // The grid is declared before the tree and therefore destroyed after it, so the pointer is
  // cleared to keep it from outliving the root it names.
  grid.tiles[0].bandTrees = nullptr;
}

// Random quantised bands of a three-tile group (edge tiles clipped, one tile much louder)
// through the whole host path, one item per tile: every code-block decodes back, and each
// item keeps its own largest slope.
TEST(Tier1Encode, TileGroupDecodesBackToItsCoefficients) {
  // A width of 75 cut into columns of 32 gives tiles 32, 32 and 11 samples wide, so the last one
  // is clipped.
  const int w = 75, h = 50, tileWidth = 32, levels = 2, cbw = 16, cbh = 16, mq = 4096;
  TileGrid grid;
  grid.Init(VEXA_I8, 8, w, h, tileWidth, h);
  grid.ComputeTiles(VEXA_I8, 0);
  ASSERT_EQ(grid.tileCount, 3);
  std::mt19937 rng(12);
  std::vector<std::vector<int32_t>> planes(3);
  std::vector<int32_t*> dPlanes(3);
  std::vector<EncoderSubband*> roots(3);
  for (int t = 0; t < 3; ++t) {
    EncoderTile& tile = grid.tiles[t];
    std::vector<int32_t>& plane = planes[t];
    plane.resize(static_cast<size_t>(tile.width) * tile.height);
    // The quiet tiles hold values from -30 to 30 and the loud one from -2000 to 2000. 2000 is
    // below 2^11, which is why the pool further down is built with a bound of 11 bit-planes.
    const int amplitude = t == 1 ? 4000 : 60;
    for (auto& v : plane) v = static_cast<int32_t>(rng() % (amplitude + 1)) - amplitude / 2;
    cudaMalloc(reinterpret_cast<void**>(&dPlanes[t]), plane.size() * 4);
    cudaMemcpy(dPlanes[t], plane.data(), plane.size() * 4, cudaMemcpyHostToDevice);
    roots[t] = BuildSubbandTree(&tile, true, 1.0f, 1, levels, tile.width, tile.height, tile.x0, tile.y0, tile.x0,
                                tile.y0, dPlanes[t], 8, nullptr);
    tile.bandTrees = &roots[t];
  }
  // One capacity serves all three items, so it has to be the count of the tile with the most
  // code-blocks.
  const int capacity = GetMaxCodeblocksNumber(w, h, tileWidth, h, levels, cbw, cbh);
  tier1test::PoolFixture f(&grid, capacity, cbw, cbh, 11, mq, 3);
  Tier1Encode(f.pool, f.devicePool, 0, true, cbw, cbh, true, true, nullptr);
  // The kernels run asynchronously. Nothing may be read back before this wait, which also brings
  // up errors raised during the launches.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<float> slopes(3);
  for (int t = 0; t < 3; ++t) {
    const int n = f.pool.jobCount[t];
    ASSERT_GT(n, 0);
    std::vector<Codeblock> cbs(n);
    std::vector<CodeblockTruncations> tr(n);
    cudaMemcpy(cbs.data(), f.pool.codeblocks[t], sizeof(Codeblock) * n, cudaMemcpyDeviceToHost);
    cudaMemcpy(tr.data(), f.pool.truncations[t], sizeof(CodeblockTruncations) * n, cudaMemcpyDeviceToHost);
    cudaMemcpy(&slopes[t], f.pool.largestSlope[t], 4, cudaMemcpyDeviceToHost);
    std::vector<uint8_t> bytes(size_t{1} * mq * n);
    cudaMemcpy(bytes.data(), f.pool.mqBuffers[t], bytes.size(), cudaMemcpyDeviceToHost);
    float largest = 0;
    for (int i = 0; i < n; ++i) {
      const CodeblockJob& job = f.pool.hostJobs[t][i];
      // The job holds a device address. Its distance in samples from the start of the device plane
      // is the same in the host plane, so that offset finds the original coefficients.
      const int32_t* first = planes[t].data() + (reinterpret_cast<int32_t*>(job.data) - dPlanes[t]);
      std::vector<int32_t> coeffs;
      for (int r = 0; r < job.height; ++r) {
        for (int c = 0; c < job.width; ++c) coeffs.push_back(first[int64_t{r} * job.bandStride + c]);
      }
      ASSERT_EQ(cbs[i].bitplanes, tier1ref::Bitplanes(coeffs));
      // The top bit-plane has a cleanup pass only and each lower one has three passes, so 11
      // bit-planes make 31 passes. A code-block of zeros has no bit-planes and no passes.
      ASSERT_EQ(cbs[i].passes, cbs[i].bitplanes ? 3 * cbs[i].bitplanes - 2 : 0);
      // Each code-block owns a slot of mq bytes, and its codestream begins one byte into the slot,
      // hence the + 1.
      const tier1ref::Decoded d = tier1ref::DecodeCodeblock(bytes.data() + size_t{1} * mq * i + 1, cbs[i].length,
                                                            job.width, job.height, job.kind, cbs[i].bitplanes,
                                                            cbs[i].passes);
      ASSERT_EQ(d.coeffs, coeffs) << "tile " << t << " code-block " << i;
      // Entry 0 is the empty truncation. Slopes fall along the hull, so entry 1 is the steepest
      // real one and enough to find the tile's maximum.
      if (tr[i].count > 1) largest = std::max(largest, tr[i].slopes[1]);
    }
    EXPECT_EQ(slopes[t], largest) << "tile " << t;
  }
  // Distortion grows with the square of the amplitude: 2000 / 30 is about 67, and squared about
  // 4400, so a factor of 100 leaves a wide margin. A slope shared between items would fail here.
  EXPECT_GT(slopes[1], 100 * slopes[0]) << "the loud tile has its own, larger slope";
  for (int t = 0; t < 3; ++t) {
    // The test owns the trees. The tile lets go of its root before the root is freed, so the grid
    // never refers to a freed tree.
    grid.tiles[t].bandTrees = nullptr;
    FreeSubbandTree(roots[t]);
    cudaFree(dPlanes[t]);
  }
}

}  // namespace
