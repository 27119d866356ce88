// Code-block partition and Tier-1 jobs over real band trees, and the maximum code-block
// count per tile-component.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Tier1TreeTile.h"
#include "encoder_j2k/CodeblockJobs.h"
#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/SubbandTree.h"

namespace {

using tier1test::Leaves;
using tier1test::TreeTile;

// Tile size, tile origin in the image, decomposition levels and nominal code-block size. The
// origin matters because band edges and the code-block grid follow image coordinates.
struct Geometry {
  int w, h, x0, y0, levels, cbw, cbh;
};

class Tier1Jobs : public ::testing::TestWithParam<Geometry> {};

// Counts how many jobs touch each sample of the plane and expects exactly one, which rules out
// gaps and overlaps in a single pass.
TEST_P(Tier1Jobs, JobsCoverEveryBandSampleOnceInCodestreamOrder) {
  const Geometry g = GetParam();
  TreeTile t(g.w, g.h, g.x0, g.y0, g.levels);
  // The count of each band is filled in before the jobs are built; the order is the same in every
  // test here.
  CountCodeblocks(t.tile.bandTrees, 1, g.cbw, g.cbh);
  // Treats the area from the image origin to the tile's far corner as one tile. For 77 x 91 at
  // (13, 5) that is 90 x 96, which contains the tile under test.
  const int capacity = GetMaxCodeblocksNumber(g.x0 + g.w, g.y0 + g.h, g.x0 + g.w, g.y0 + g.h, g.levels, g.cbw, g.cbh);
  // The 64 spare entries let a count above the capacity show up in the last check, where an exact
  // list would cut it short.
  std::vector<CodeblockJob> jobs(capacity + 64);
  std::vector<Codeblock> table(capacity + 64);
  std::vector<int32_t> ints(capacity + 64);
  const int n = BuildCodeblockJobs(t.tile, jobs.data(), static_cast<int>(jobs.size()), table.data(), g.cbw, g.cbh,
                                   ints.data());
  std::vector<EncoderSubband*> bands;
  Leaves(t.root, &bands);
  int expected = 0;
  for (EncoderSubband* b : bands) expected += b->codeblockCount;
  ASSERT_EQ(n, expected);
  std::vector<int> covered(t.plane.size(), 0);
  int index = 0;
  int previousLevel = 1 << 30;
  for (EncoderSubband* b : bands) {
    EXPECT_EQ(b->codeblocks, table.data() + index);
    EXPECT_EQ(b->lblocks, ints.data() + index);
    for (int j = 0; j < b->codeblockCount; ++j, ++index) {
      const CodeblockJob& job = jobs[index];
      EXPECT_EQ(job.kind, b->kind);
      EXPECT_EQ(job.bandStride, b->width);
      EXPECT_GE(job.width, 1);
      EXPECT_GE(job.height, 1);
      EXPECT_LE(job.width, g.cbw);
      EXPECT_LE(job.height, g.cbh);
      // LL is left out of the order check. The detail bands must have level indices that never
      // rise, such as 2, 2, 2, 1, 1, 1, 0, 0, 0 for three levels.
      if (b->kind != kSubbandLL) {
        EXPECT_LE(job.levelIndex, previousLevel) << "coarsest levels first";
        previousLevel = job.levelIndex;
      }
      // The tree was built over host memory, so the job's pointer lies inside the plane and the
      // difference is a sample index.
      const int64_t at = reinterpret_cast<int32_t*>(job.data) - t.plane.data();
      for (int r = 0; r < job.height; ++r) {
        for (int c = 0; c < job.width; ++c) ++covered[at + int64_t{r} * job.bandStride + c];
      }
    }
  }
  // A 0 is a sample that no job covers, a 2 one that two jobs share.
  for (size_t i = 0; i < covered.size(); ++i) ASSERT_EQ(covered[i], 1) << "sample " << i;
  EXPECT_LE(n, capacity);
}

// Besides plain tiles: clipped and offset ones, a single sample that leaves all bands but one
// empty, a tile with no decomposition, and six levels on 40 samples, where the coarse bands shrink
// to almost nothing.
INSTANTIATE_TEST_SUITE_P(Shapes, Tier1Jobs,
                         ::testing::Values(Geometry{64, 64, 0, 0, 2, 32, 32}, Geometry{100, 37, 0, 0, 3, 32, 32},
                                           Geometry{77, 91, 13, 5, 4, 16, 8}, Geometry{1, 1, 1, 1, 3, 64, 64},
                                           Geometry{129, 65, 7, 0, 0, 64, 16}, Geometry{40, 40, 3, 3, 6, 8, 8}));

TEST(Tier1Jobs, LevelIndexAndKindFollowTheTree) {
  TreeTile t(64, 64, 0, 0, 3);
  // Every band is at most 32 x 32, so a 64 x 64 code-block holds it whole and the count is 1 + 3 *
  // 3 = 10.
  CountCodeblocks(t.tile.bandTrees, 1, 64, 64);
  std::vector<CodeblockJob> jobs(16);
  std::vector<Codeblock> table(16);
  const int n = BuildCodeblockJobs(t.tile, jobs.data(), 16, table.data(), 64, 64, nullptr);
  ASSERT_EQ(n, 10);  // LL3, then HL/LH/HH of levels 3, 2, 1, one code-block each
  const int kinds[10] = {0, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  // Indices count up from the finest level, so the level-1 bands have 0 and the level-3 ones 2. LL
  // gets the number of levels, here 3.
  const int levelIndex[10] = {3, 2, 2, 2, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(jobs[i].kind, kinds[i]) << i;
    EXPECT_EQ(jobs[i].levelIndex, levelIndex[i]) << i;
  }
  // A list too small for the tile stops at a band boundary and never writes past it.
  // With 16 x 16 code-blocks the tile has 1 + 3 + 3 + 12 = 19; room for 9 keeps the seven
  // of levels 3 and 2, and the level-1 bands, which do not fit, get none.
  std::vector<CodeblockJob> small(9);
  TreeTile u(64, 64, 0, 0, 3);
  CountCodeblocks(u.tile.bandTrees, 1, 16, 16);
  // The first level-1 band holds four code-blocks and would raise the total from 7 to 11, above
  // the room for 9, so the list ends at 7.
  EXPECT_EQ(BuildCodeblockJobs(u.tile, small.data(), 9, table.data(), 16, 16, nullptr), 7);
  std::vector<EncoderSubband*> bands;
  Leaves(u.root, &bands);
  // The count of a band left out is reset to 0, so code that walks the bands later does not look
  // for records it never got.
  EXPECT_EQ(bands.back()->codeblockCount, 0);
}

// Compares the computed maximum with brute force: real trees for every tile position and level
// count, with their code-blocks added up.
TEST(Tier1Jobs, MaxCodeblocksIsTheLargestTileCount) {
  struct Case {
    int w, h, tw, th, levels, cb;
  };
  for (const Case& c : {Case{1000, 700, 512, 512, 5, 32}, Case{1000, 700, 300, 200, 3, 64}, Case{33, 17, 0, 0, 2, 8},
                        Case{4096, 2160, 1024, 1024, 6, 32}}) {
    int best = 0;
    // A tile size of 0 means the whole image is one tile.
    const int tw = c.tw ? c.tw : c.w, th = c.th ? c.th : c.h;
    for (int y0 = 0; y0 < c.h; y0 += th) {
      for (int x0 = 0; x0 < c.w; x0 += tw) {
        // Fewer levels are tried as well, because the maximum has to hold for every level count up
        // to the given one.
        for (int l = 0; l <= c.levels; ++l) {
          TreeTile t(std::min(tw, c.w - x0), std::min(th, c.h - y0), x0, y0, l);
          CountCodeblocks(t.tile.bandTrees, 1, c.cb, c.cb);
          std::vector<EncoderSubband*> bands;
          Leaves(t.root, &bands);
          int n = 0;
          for (EncoderSubband* b : bands) n += b->codeblockCount;
          best = std::max(best, n);
        }
      }
    }
    EXPECT_EQ(GetMaxCodeblocksNumber(c.w, c.h, c.tw, c.th, c.levels, c.cb, c.cb), best) << c.w << "x" << c.h;
  }
}

}  // namespace
