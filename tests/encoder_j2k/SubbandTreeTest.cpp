// Band trees: geometry against ITU-T T.800 B.5, the transformed-plane layout, steps and Mb.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "encoder_j2k/Quantization.h"
#include "encoder_j2k/SubbandTree.h"

namespace {

// Rounds up for a positive b as long as a + b - 1 is not negative, because C++ division truncates
// toward zero. The smallest a used below is -half, with b = full = 2 * half, which still fits:
// (-64 + 127) / 128 = 0, the ceiling of -0.5.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

using Tree = std::unique_ptr<EncoderSubband, void (*)(EncoderSubband*)>;
// The returned pointer frees the nodes through FreeSubbandTree when it leaves scope. The plane
// stays the caller's, and the bands' data pointers are compared against it.
Tree Build(bool reversible, float q, int32_t levels, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t* plane,
           int32_t b = 8) {
  return Tree(BuildSubbandTree(nullptr, reversible, q, 1, levels, w, h, x0, y0, x0, y0, plane, b, nullptr),
              FreeSubbandTree);
}

// Calls fn(band, level) for every leaf; level 1 is the finest, the LL leaf has level = levels.
void ForEachLeaf(EncoderSubband* n, int32_t depth, const std::function<void(EncoderSubband*, int32_t)>& fn) {
  // The recursion raises depth once more before it arrives at the final LL band, so depth - 1 is
  // that band's level. A tree without any split, entered with depth 1, reports level 0.
  if (n->kind != kSubbandSplit) {
    fn(n, depth - 1);
    return;
  }
  // The three detail bands go to fn without a look at their kind; the descent follows LL alone.
  for (int k = 1; k <= 3; ++k) fn(n->children[k], depth);
  ForEachLeaf(n->children[kSubbandLL], depth + 1, fn);
}

TEST(SubbandTreeTest, LayoutOfSevenByFiveAtOddOrigin) {
  static int32_t plane[64];
  // Columns 1 to 7 hold the even coordinates 2, 4, 6 (low-pass, 3) and the odd ones 1, 3, 5, 7
  // (high-pass, 4); rows 0 to 4 split into 3 even and 2 odd.
  Tree t = Build(true, 1.0f, 1, 7, 5, 1, 0, plane);
  ASSERT_EQ(t->kind, kSubbandSplit);
  EncoderSubband* const* c = t->children;
  EXPECT_EQ(c[kSubbandLL]->width, 3);
  EXPECT_EQ(c[kSubbandLL]->height, 3);
  EXPECT_EQ(c[kSubbandHL]->width, 4);
  EXPECT_EQ(c[kSubbandLH]->height, 2);
  // Bands are packed one after another rather than sharing a row stride: LL takes 3 * 3 = 9
  // samples, HL 4 * 3 = 12 up to 21, LH 3 * 2 = 6 up to 27.
  EXPECT_EQ(c[kSubbandLL]->data - plane, 0);
  EXPECT_EQ(c[kSubbandHL]->data - plane, 9);
  EXPECT_EQ(c[kSubbandLH]->data - plane, 21);
  EXPECT_EQ(c[kSubbandHH]->data - plane, 27);
  EXPECT_EQ(c[kSubbandHL]->mx, 1 + 3);
  EXPECT_EQ(c[kSubbandLH]->my, 0 + 3);
}

// Every band's origin and size is T.800 (B-15): tb0 = ceil((tc0 - 2^(nb-1) o) / 2^nb) and
// tb1 likewise, for random tile-component regions and level counts.
TEST(SubbandTreeTest, GeometryFollowsTheStandard) {
  std::mt19937 rng(7);
  static int32_t plane[1];
  for (int i = 0; i < 300; ++i) {
    const int32_t x0 = static_cast<int32_t>(rng() % 1000), y0 = static_cast<int32_t>(rng() % 1000);
    const int32_t w = 1 + static_cast<int32_t>(rng() % 200), h = 1 + static_cast<int32_t>(rng() % 200);
    const int32_t levels = static_cast<int32_t>(rng() % 8);
    Tree t = Build(true, 1.0f, levels, w, h, x0, y0, plane);
    int leaves = 0;
    ForEachLeaf(t.get(), 1, [&](EncoderSubband* b, int32_t nb) {
      ++leaves;
      const int64_t xo = (b->kind == kSubbandHL || b->kind == kSubbandHH) ? 1 : 0;
      const int64_t yo = (b->kind == kSubbandLH || b->kind == kSubbandHH) ? 1 : 0;
      // Level 0 occurs for a tree with no split; half is then 0, which avoids a shift by -1, and
      // full is 1, so the formula returns the region itself.
      const int64_t half = nb > 0 ? int64_t{1} << (nb - 1) : 0, full = int64_t{1} << nb;
      // With x0 = 1, w = 7 and nb = 1, an HL band runs from ceil(0 / 2) = 0 to ceil(7 / 2) = 4,
      // giving the width 4 of the layout test.
      const int64_t bx0 = CeilDiv(x0 - half * xo, full), bx1 = CeilDiv(x0 + w - half * xo, full);
      const int64_t by0 = CeilDiv(y0 - half * yo, full), by1 = CeilDiv(y0 + h - half * yo, full);
      EXPECT_EQ(b->x0, bx0) << x0 << "," << y0 << " " << w << "x" << h << " L" << levels << " nb " << nb;
      EXPECT_EQ(b->y0, by0);
      EXPECT_EQ(b->width, bx1 - bx0);
      EXPECT_EQ(b->height, by1 - by0);
    });
    EXPECT_EQ(leaves, 3 * levels + 1);
  }
}

TEST(SubbandTreeTest, NineSampleRowSplitsByOriginParity) {
  static int32_t plane[16];
  Tree odd = Build(true, 1.0f, 1, 9, 1, 1, 0, plane);
  EXPECT_EQ(odd->children[kSubbandLL]->width, 4);
  EXPECT_EQ(odd->children[kSubbandHL]->width, 5);
  Tree even = Build(true, 1.0f, 1, 9, 1, 2, 0, plane);
  EXPECT_EQ(even->children[kSubbandLL]->width, 5);
  EXPECT_EQ(even->children[kSubbandHL]->width, 4);
}

TEST(SubbandTreeTest, ReversibleStepsAndBitplanes) {
  static int32_t plane[4096];
  Tree zero = Build(true, 0.3f, 0, 5, 5, 0, 0, plane, 12);
  EXPECT_EQ(zero->kind, kSubbandLL);
  EXPECT_EQ(zero->Mb, 13);
  EXPECT_EQ(zero->step, 1.0f);
  Tree t = Build(true, 0.3f, 3, 40, 30, 3, 1, plane, 12);
  ForEachLeaf(t.get(), 1, [&](EncoderSubband* b, int32_t) {
    EXPECT_EQ(b->step, 1.0f);
    // The step code is the same for all bands; the subband gain shows up in Mb alone: 13 for LL,
    // 14 for HL and LH, 15 for HH.
    EXPECT_EQ(b->stepCode, 12 << 11);
    const int32_t gain = b->kind == kSubbandLL ? 0 : b->kind == kSubbandHH ? 2 : 1;
    EXPECT_EQ(b->Mb, 12 + 1 + gain);
    EXPECT_EQ(b->codeblockCount, -1);
  });
  // A split node is no coded band, so its Mb stays at -1.
  EXPECT_EQ(t->Mb, -1);
  EXPECT_EQ(t->step, 1.0f);
}

// Lossy bands: the applied step is the encoded one (the mantissa truncated), Mb is its
// exponent + 1; at extreme qualities both stay within what the codestream can carry.
TEST(SubbandTreeTest, LossyStepsAndBitplanes) {
  static int32_t plane[4096];
  for (float q : {1e-6f, 0.1f, 0.8f, 1.0f, 150.0f}) {
    for (int32_t b : {8, 12, 16}) {
      Tree t = Build(false, q, 5, 64, 48, 0, 0, plane, b);
      ForEachLeaf(t.get(), 1, [&](EncoderSubband* band, int32_t nb) {
        // The step function counts detail levels from 0, so the finest band passes 0 and the
        // coarsest 4, while LL passes the level count 5.
        const float raw = GetBandQuantizationStep(q, band->kind, band->kind == kSubbandLL ? 5 : nb - 1, b);
        EXPECT_EQ(band->stepCode, EncodeQuantizationStep(raw, b));
        EXPECT_EQ(band->Mb, (band->stepCode >> 11) + 1);
        EXPECT_GE(band->Mb, 1);
        EXPECT_LE(band->Mb, 31);
        EXPECT_TRUE(std::isfinite(band->step) && band->step > 0);
        EXPECT_LE(band->step, raw);
        // Dropping the bits below an 11-bit mantissa loses less than 1/2048 of the step, so 1/1024
        // leaves room for float rounding.
        EXPECT_GE(band->step, raw * (1 - 1.0f / 1024));
      });
    }
  }
}

TEST(SubbandTreeTest, EmptyBandsAndCodeblockSpans) {
  static int32_t plane[4];
  Tree t = Build(true, 1.0f, 3, 1, 1, 1, 1, plane);  // one HH sample, then empty levels
  EXPECT_EQ(t->children[kSubbandHH]->width, 1);
  EXPECT_EQ(t->children[kSubbandLL]->width, 0);
  FreeSubbandTree(nullptr);

  EXPECT_EQ(GetCodeblockSpan(0, 0, 64), 0);
  // An empty range must give 0 even off the block grid, where rounding the end up and the start
  // down would give 2 - 1 = 1.
  EXPECT_EQ(GetCodeblockSpan(37, 0, 32), 0);
  EXPECT_EQ(GetCodeblockSpan(0, 64, 64), 1);
  EXPECT_EQ(GetCodeblockSpan(0, 65, 64), 2);
  // Samples 60 to 69 straddle the grid line at 64, so ten samples touch two blocks: the position
  // counts, not just the length.
  EXPECT_EQ(GetCodeblockSpan(60, 10, 64), 2);
  EXPECT_EQ(GetCodeblockSpan(64, 1, 64), 1);
}

}  // namespace
