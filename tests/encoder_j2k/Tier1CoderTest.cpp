// The GPU Tier-1 coder against the sequential references: decision streams byte for byte,
// and every pass prefix of the MQ output decoded back to the coefficients' bit-planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "Tier1Harness.h"
#include "Tier1Reference.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

using tier1test::Block;
using tier1test::Config;
using tier1test::Result;

// Decoding the first n passes from `length` bytes gives every coded bit-plane of every
// sample; returns the decoded block.
tier1ref::Decoded ExpectPrefixDecodes(const Block& b, const std::vector<uint8_t>& mq, int length, int n,
                                      const char* what) {
  const int planes = tier1ref::Bitplanes(b.coeffs);
  // The coded bytes start at index 1 of the MQ buffer, which is why comparisons elsewhere cover
  // length + 1 bytes.
  const tier1ref::Decoded d = tier1ref::DecodeCodeblock(mq.data() + 1, length, b.w, b.h, b.kind, planes, n);
  // The top plane has a single pass and each lower plane has three. With planes = 3, pass 1 gives
  // plane 2, passes 2 to 4 give plane 1, and passes 5 to 7 give plane 0.
  const int passPlane = planes - 1 - (n + 1) / 3;  // bit-plane of pass n
  for (size_t i = 0; i < b.coeffs.size(); ++i) {
    const int low = d.lowestPlane[i];
    // Within a plane each pass visits just part of the samples, so after pass n a sample is known
    // down to the current plane or to the one above it.
    EXPECT_TRUE(low == passPlane || low == passPlane + 1) << what << " pass " << n << " sample " << i;
    const int32_t v = b.coeffs[i];
    // Clears the bits not yet decoded: for v = -13 and low = 2 the magnitude 13 becomes 12, so the
    // decoder must return -12.
    const int32_t want = (std::abs(v) >> low) << low;
    EXPECT_EQ(std::abs(d.coeffs[i]), want) << what << " pass " << n << " sample " << i;
    // A sample that is still zero has no coded sign yet, so its sign is not compared.
    if (want) {
      EXPECT_EQ(d.coeffs[i] < 0, v < 0) << what << " pass " << n << " sample " << i;
    }
    // Stops at the first bad sample; a desynchronised decoder would otherwise report nearly the
    // whole block.
    if (::testing::Test::HasFailure()) break;
  }
  return d;
}

// Every pass end the record keeps decodes from its length; the whole block is lossless.
void ExpectPassPrefixesDecode(const Block& b, const Codeblock& cb, const CodeblockTruncations& tr,
                              const std::vector<uint8_t>& mq, const char* what) {
  const int planes = tier1ref::Bitplanes(b.coeffs);
  // Entry 0 is the empty point with no passes, so an index equals its pass number and there is one
  // entry more than passes. This holds for runs without rate control, where no point is dropped.
  ASSERT_EQ(tr.count, cb.passes + 1) << what;
  for (int n = 1; n <= cb.passes; ++n) {
    // The last pass is checked with the block's final length, earlier ones with their truncation
    // length. An early prefix may need no bytes at all, but the whole block must have at least
    // one.
    const int length = n == cb.passes ? cb.length : tr.bytes[n];
    ASSERT_EQ(tr.passes[n], n) << what;
    ASSERT_GE(length, n == cb.passes ? 1 : 0) << what;
    // Strictly less, because the payload begins at index 1 and so 1 + length must not exceed the
    // buffer.
    ASSERT_LT(length, static_cast<int>(mq.size())) << what;
    const tier1ref::Decoded d = ExpectPrefixDecodes(b, mq, length, n, what);
    // A fatal failure in a helper leaves that helper only, so the loop has to check for it.
    if (::testing::Test::HasFailure()) return;
    // The full pass count is 3 * planes - 2; a block cut short by an overflow never gets here.
    if (n == 3 * planes - 2) {
      ASSERT_EQ(d.coeffs, b.coeffs) << what << ": lossless at full length";
    }
  }
}

// cbw and cbh are the nominal codeblock size, w and h the samples really present, which may be
// fewer at band edges, as in 5x3 inside 32x32.
struct Shape {
  int cbw, cbh, w, h;
};

std::vector<Block> MakeBlocks(std::mt19937& rng, const Shape& s, int maxBits) {
  std::vector<Block> blocks;
  const double densities[] = {0.02, 0.3, 1.0};
  int i = 0;
  for (int kind = 0; kind < 4; ++kind) {
    for (double density : densities) {
      // Stepping by 7 scatters the depths over kinds and densities. With maxBits = 12 the twelve
      // blocks get 1, 8, 3, 10, 5, 12 and so on, using each depth from 1 to 12 once.
      const int bits = 1 + (i++ * 7) % maxBits;
      blocks.push_back(tier1test::RandomBlock(rng, s.w, s.h, kind, bits, density));
    }
  }
  blocks.push_back(tier1test::RandomBlock(rng, s.w, s.h, 0, maxBits, 0.5));
  return blocks;
}

void CheckAgainstReference(const Config& config, const std::vector<Block>& blocks, const Result& r,
                           const char* what) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const std::vector<uint8_t> ref = tier1ref::EncodeDecisions(b.coeffs, b.w, b.h, b.kind);
    const int planes = tier1ref::Bitplanes(b.coeffs);
    const Codeblock& cb = r.codeblocks[i];
    ASSERT_EQ(cb.bitplanes, planes) << what << " block " << i;
    ASSERT_EQ(cb.flags, 0) << what << " block " << i;
    // Five bit-planes make 13 passes. An all-zero block needs its own case, since the formula
    // would give -2.
    ASSERT_EQ(cb.passes, planes ? 3 * planes - 2 : 0) << what << " block " << i;
    ASSERT_EQ(cb.passes > 0, cb.length > 0) << what << " block " << i;
    // The stream buffer may be longer than the reference, so only the common prefix is compared;
    // this check keeps std::equal within the buffer.
    ASSERT_GE(r.streams[i].size(), ref.size());
    ASSERT_TRUE(std::equal(ref.begin(), ref.end(), r.streams[i].begin()))
        << what << " block " << i << " (" << b.w << "x" << b.h << " kind " << b.kind << ")";
    (void)config;
    ExpectPassPrefixesDecode(b, cb, r.truncations[i], r.mq[i], what);
  }
}

class Tier1Shapes : public ::testing::TestWithParam<Shape> {};

TEST_P(Tier1Shapes, DecisionStreamsAndPassPrefixesMatchReference) {
  const Shape s = GetParam();
  // Mixing the shape into the seed gives the shapes different but repeatable data.
  std::mt19937 rng(1234u + s.cbw * 131u + s.cbh * 7u + s.w * 3u + s.h);
  Config config;
  config.cbw = s.cbw;
  config.cbh = s.cbh;
  // Two planes more than the deepest random block, so no overflow flag is expected.
  config.bound = 14;
  const std::vector<Block> blocks = MakeBlocks(rng, s, 12);
  const Result r = tier1test::Run(config, blocks);
  CheckAgainstReference(config, blocks, r, "forward");
#if !defined(VEXA_USE_CUDA)
  // Shuffled lane order: the same bytes.
  vexa::cpu::test::SetLaneOrder(vexa::cpu::test::LaneOrder::Shuffled, 11);
  const Result shuffled = tier1test::Run(config, blocks);
  // Restored before the assertions, because a failing one returns at once and would leave the
  // shuffled order active for later tests.
  vexa::cpu::test::Reset();
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(shuffled.streams[i], r.streams[i]) << "block " << i;
    ASSERT_EQ(shuffled.codeblocks[i].length, r.codeblocks[i].length) << "block " << i;
    ASSERT_TRUE(std::equal(r.mq[i].begin(), r.mq[i].begin() + r.codeblocks[i].length + 1, shuffled.mq[i].begin()));
  }
#endif
}

// Covers full blocks, cropped ones and oblong ones. Heights such as 61, 62 and 3 are not multiples
// of four, so the last stripe of the coding scan is incomplete.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Tier1Shapes,
    ::testing::Values(Shape{8, 8, 8, 8}, Shape{16, 16, 16, 16}, Shape{32, 32, 32, 32}, Shape{64, 64, 64, 64},
                      Shape{32, 32, 5, 3}, Shape{32, 32, 1, 1}, Shape{16, 16, 13, 6}, Shape{64, 64, 64, 61},
                      Shape{8, 8, 8, 7}, Shape{64, 64, 37, 2}, Shape{32, 16, 32, 16}, Shape{16, 64, 16, 64},
                      Shape{64, 8, 64, 8}, Shape{8, 64, 3, 62}),
    [](const ::testing::TestParamInfo<Shape>& info) {
      // Test names may hold only letters, digits and underscores and must be unique, so all four
      // sizes are joined, as in cb32x32_5x3.
      const Shape& s = info.param;
      return "cb" + std::to_string(s.cbw) + "x" + std::to_string(s.cbh) + "_" + std::to_string(s.w) + "x" +
             std::to_string(s.h);
    });

#if !defined(VEXA_USE_CUDA)
TEST(Tier1Coder, LaneOrderDoesNotChangeBytes) {
  using vexa::cpu::test::LaneOrder;
  std::mt19937 rng(99);
  Config config;
  config.cbw = 32;
  config.cbh = 32;
  // Rate control brings the distortions into the comparison, and the irreversible path adds the
  // quantiser.
  config.rateControl = true;
  config.reversible = false;
  std::vector<Block> blocks = MakeBlocks(rng, Shape{32, 32, 32, 29}, 10);
  const Result forward = tier1test::Run(config, blocks);
  for (LaneOrder order : {LaneOrder::Reverse, LaneOrder::Shuffled}) {
    vexa::cpu::test::SetLaneOrder(order, 7);
    const Result other = tier1test::Run(config, blocks);
    vexa::cpu::test::Reset();
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(other.streams[i], forward.streams[i]) << "block " << i;
      const size_t used = forward.codeblocks[i].length + 1;
      EXPECT_TRUE(std::equal(forward.mq[i].begin(), forward.mq[i].begin() + used, other.mq[i].begin())) << i;
      // Compared without a tolerance, so the distortion sums may not depend on the order in which
      // lanes run.
      EXPECT_EQ(other.distortions[i], forward.distortions[i]) << "block " << i;
      EXPECT_EQ(other.codeblocks[i].length, forward.codeblocks[i].length);
    }
  }
  // The irreversible path quantises by truncation toward zero: same bitstreams as the
  // integers themselves.
  Config rev = config;
  rev.reversible = true;
  rev.rateControl = false;
  const Result r = tier1test::Run(rev, blocks);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(r.codeblocks[i].length, forward.codeblocks[i].length);
    const size_t used = forward.codeblocks[i].length + 1;
    EXPECT_TRUE(std::equal(forward.mq[i].begin(), forward.mq[i].begin() + used, r.mq[i].begin())) << i;
  }
}
#endif

TEST(Tier1Coder, AllZeroCodeblockHasNoPassesAndNoBytes) {
  Config config;
  Block b;
  b.w = 32;
  b.h = 32;
  b.coeffs.assign(32 * 32, 0);
  for (bool rc : {false, true}) {
    config.rateControl = rc;
    const Result r = tier1test::Run(config, {b});
    EXPECT_EQ(r.codeblocks[0].bitplanes, 0);
    EXPECT_EQ(r.codeblocks[0].passes, 0);
    EXPECT_EQ(r.codeblocks[0].length, 0);
    // 255 ends a decision stream, so an empty block consists of the terminator alone.
    EXPECT_EQ(r.streams[0][0], 255);
    EXPECT_EQ(r.streams[0][1], 0xEE);  // nothing else written
    // The empty point is still recorded, so the truncation list has one entry even with no passes
    // to choose from.
    EXPECT_EQ(r.truncations[0].count, 1);
    EXPECT_EQ(r.truncations[0].slopes[0], kEmptyPointSlope);
  }
}

TEST(Tier1Coder, DeepCodeblocksUpToThirtyOneBitplanes) {
  // 16-bit data at fine quantisation and RCT chroma reach past 20 bit-planes; 31 is the
  // most a 32-bit magnitude can have (the most negative integer is clamped).
  std::mt19937 rng(5);
  Config config;
  config.cbw = 16;
  config.cbh = 16;
  config.bound = 31;
  std::vector<Block> blocks;
  for (int bits : {21, 25, 31}) blocks.push_back(tier1test::RandomBlock(rng, 16, 16, 3, bits, 0.7));
  // Random data need not reach the top bit, so this value forces all 31 planes and with them 3 *
  // 31 - 2 = 91 passes.
  blocks[2].coeffs[0] = 0x7FFFFFFF;
  const Result r = tier1test::Run(config, blocks);
  CheckAgainstReference(config, blocks, r, "deep");
  EXPECT_EQ(r.codeblocks[2].passes, kMaxCodingPasses);
  // A bound of 21 (16-bit lossy at quality 1 with 10 levels) holds a 21-plane block whole,
  // rate-distortion side data included.
  config.bound = 21;
  config.rateControl = true;
  const Result rc = tier1test::Run(config, {blocks[0]});
  EXPECT_EQ(rc.codeblocks[0].bitplanes, 21);
  EXPECT_EQ(rc.codeblocks[0].flags, 0);
  EXPECT_EQ(rc.codeblocks[0].passes, 61);
  // With rate control the list keeps hull points only, so an index no longer equals a pass number
  // and the pass must be read from the last entry. Passes 56 to 61 belong to the two lowest of the
  // 21 planes.
  EXPECT_GE(rc.truncations[0].count, 2);
  // The last hull point is a late pass (a final pass that reduces nothing is no point).
  EXPECT_GT(rc.truncations[0].passes[rc.truncations[0].count - 1], 55);
  EXPECT_LE(rc.truncations[0].passes[rc.truncations[0].count - 1], 61);
}

TEST(Tier1Coder, MQBufferOverflowKeepsDecodablePasses) {
  std::mt19937 rng(17);
  Config config;
  // Far too small for 1024 dense samples of up to 10 bits, so the coder has to stop early and give
  // back a block with fewer passes.
  config.mqSize = 96;
  const std::vector<Block> blocks = {tier1test::RandomBlock(rng, 32, 32, 2, 10, 1.0)};
  const Result r = tier1test::Run(config, blocks);
  const Codeblock& cb = r.codeblocks[0];
  EXPECT_EQ(cb.flags & kCodeblockMQOverflow, kCodeblockMQOverflow);
  EXPECT_GT(cb.passes, 0);
  EXPECT_LT(cb.passes, 3 * cb.bitplanes - 2);
  // One byte less than the buffer, as the payload starts at its second byte.
  EXPECT_LE(cb.length, config.mqSize - 1);
  // Every kept prefix still decodes to the right bit-planes.
  for (int n = 1; n <= cb.passes; ++n) {
    ExpectPrefixDecodes(blocks[0], r.mq[0], n == cb.passes ? cb.length : r.truncations[0].bytes[n], n, "cut");
  }
}

TEST(Tier1Coder, DecisionStreamOverflowStopsAtLastPassThatFits) {
  // A dense block with one more bit-plane than the buffers were sized for.
  std::mt19937 rng(3);
  Config config;
  config.cbw = 64;
  config.cbh = 64;
  config.bound = 2;
  Block b = tier1test::RandomBlock(rng, 64, 64, 0, 3, 1.0);
  // Sets bit 2 in each magnitude and keeps the two lower bits and the sign: -1 becomes -5 and 0
  // becomes 4. All samples thus lie in 4..7, and the block has exactly three planes against a
  // bound of 2.
  for (auto& v : b.coeffs) v = (v < 0 ? -1 : 1) * (4 | (std::abs(v) & 3));
  for (bool rc : {false, true}) {
    config.rateControl = rc;
    const Result r = tier1test::Run(config, {b});
    const Codeblock& cb = r.codeblocks[0];
    EXPECT_EQ(cb.bitplanes, 3);
    EXPECT_EQ(cb.flags & kCodeblockDecisionOverflow, kCodeblockDecisionOverflow);
    // All three planes would take 3 * 3 - 2 = 7 passes, so at least one must be missing.
    EXPECT_LT(cb.passes, 7);
    EXPECT_EQ(cb.passes > 0, cb.length > 0);
    // The bytes behind the stream are expected to hold the fill value 0xEE still, which exposes a
    // write past the end.
    for (uint8_t g : r.guard) ASSERT_EQ(g, 0xEE) << "write past the decision stream";
    // The kept passes are the reference's first passes.
    const std::vector<uint8_t> ref = tier1ref::EncodeDecisions(b.coeffs, b.w, b.h, b.kind);
    int ends = 0;
    size_t i = 0;
    // 254 marks the end of a pass. The loop stops one entry after the mark of the last kept pass,
    // which is where the shortened stream must have its 255; with no passes kept that is index 0.
    for (; i < ref.size() && ends < cb.passes; ++i) ends += ref[i] == 254;
    EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + i, r.streams[0].begin()));
    EXPECT_EQ(r.streams[0][i], 255);
  }
}

TEST(Tier1Coder, MQBufferSizeModel) {
  // The size grows with sample count and bit depth: 1408 bytes for 1024 samples at 8 bits, 7936
  // for 4096 at 12 bits. These values are multiples of 32, a property the lossy case checks as
  // well.
  EXPECT_EQ(GetMQBufferSize(true, 32, 32, 1.0, 8), 1408);
  EXPECT_EQ(GetMQBufferSize(true, 64, 64, 1.0, 12), 7936);
  EXPECT_EQ(GetMQBufferSize(true, 16, 16, 1.0, 8), 384);
  EXPECT_EQ(GetMQBufferSize(false, 32, 32, 150.0, 16) % 32, 0);  // capped, not overflowed
  EXPECT_GT(GetMQBufferSize(false, 32, 32, 150.0, 16), 0);
}

}  // namespace
