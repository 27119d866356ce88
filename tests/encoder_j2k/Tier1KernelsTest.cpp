// The two shapes of the Tier-1 kernels against each other, checkasm style: the same
// seeded code-blocks through the cooperative pair and through the one-thread-per-code-block
// coder must give the same records, MQ bytes, truncation and hull entries, per-pass buffers
// and largest slope, over band kinds, code-block shapes (clipped, non-square, heights that
// are no multiple of 4), bit-plane counts 1..31, both wavelets, with and without rate
// control, under every lane order, and when a buffer runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Tier1Harness.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

using tier1test::Block;
using tier1test::Config;
using tier1test::Result;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

void ExpectSameResults(const Result& want, const Result& got, const std::string& what) {
  ASSERT_EQ(want.codeblocks.size(), got.codeblocks.size());
  EXPECT_TRUE(SameBits(want.largestSlope, got.largestSlope)) << what;
  for (size_t i = 0; i < want.codeblocks.size(); ++i) {
    const std::string at = what + " block " + std::to_string(i);
    const Codeblock& a = want.codeblocks[i];
    const Codeblock& b = got.codeblocks[i];
    ASSERT_EQ(a.bitplanes, b.bitplanes) << at;
    ASSERT_EQ(a.passes, b.passes) << at;
    ASSERT_EQ(a.length, b.length) << at;
    ASSERT_EQ(a.flags, b.flags) << at;
    ASSERT_TRUE(std::equal(want.mq[i].begin(), want.mq[i].begin() + a.length + 1, got.mq[i].begin())) << at;
    const CodeblockTruncations& ta = want.truncations[i];
    const CodeblockTruncations& tb = got.truncations[i];
    ASSERT_EQ(ta.count, tb.count) << at;
    for (int n = 0; n < ta.count; ++n) {
      ASSERT_EQ(ta.passes[n], tb.passes[n]) << at << " entry " << n;
      ASSERT_EQ(ta.bytes[n], tb.bytes[n]) << at << " entry " << n;
      ASSERT_TRUE(SameBits(ta.slopes[n], tb.slopes[n])) << at << " entry " << n;
    }
    ASSERT_EQ(want.decisionCounts[i], got.decisionCounts[i]) << at;
    for (size_t n = 0; n < want.distortions[i].size(); ++n) {
      ASSERT_TRUE(SameBits(want.distortions[i][n], got.distortions[i][n])) << at << " pass " << n + 1;
    }
  }
}

// Runs the cooperative shape once and the per-code-block shape under every lane order.
void ExpectShapesAgree(Config config, const std::vector<Block>& blocks, const std::string& what) {
  config.kernels = Tier1Kernels::Cooperative;
  const Result want = tier1test::Run(config, blocks);
  config.kernels = Tier1Kernels::PerCodeblock;
#if defined(VEXA_USE_CUDA)
  ExpectSameResults(want, tier1test::Run(config, blocks), what);
#else
  using vexa::cpu::test::LaneOrder;
  for (LaneOrder order : {LaneOrder::Forward, LaneOrder::Reverse, LaneOrder::Shuffled}) {
    vexa::cpu::test::SetLaneOrder(order, 23);
    const Result got = tier1test::Run(config, blocks);
    vexa::cpu::test::Reset();
    ExpectSameResults(want, got, what + " lane order " + std::to_string(static_cast<int>(order)));
  }
#endif
}

struct Shape {
  int cbw, cbh, w, h;
};

TEST(Tier1Kernels, ShapesGiveTheSameResults) {
  const Shape shapes[] = {{64, 64, 64, 64}, {64, 64, 64, 61}, {64, 64, 37, 2}, {32, 32, 32, 32}, {32, 32, 5, 3},
                          {32, 32, 1, 1},   {16, 16, 13, 6},  {8, 8, 8, 7},    {32, 16, 32, 16}, {16, 64, 16, 64},
                          {64, 8, 64, 8},   {8, 64, 3, 62}};
  std::mt19937 rng(2024);
  int next = 0;
  for (const Shape& s : shapes) {
    // Every band kind, bit-plane counts over 1..31 across the table, sparse to dense.
    std::vector<Block> blocks;
    for (int kind = 0; kind < 4; ++kind) {
      for (double density : {0.05, 0.5, 1.0}) {
        const int bits = 1 + (next++ * 11) % 31;
        blocks.push_back(tier1test::RandomBlock(rng, s.w, s.h, kind, bits, density));
        blocks.back().component = next % 4;
        blocks.back().levelIndex = next % 7;
      }
    }
    blocks.push_back(tier1test::RandomBlock(rng, s.w, s.h, 0, 0, 0.0));  // all zero
    for (int variant = 0; variant < 4; ++variant) {
      Config config;
      config.cbw = s.cbw;
      config.cbh = s.cbh;
      config.bound = 31;
      config.reversible = (variant & 1) == 0;
      config.rateControl = (variant & 2) != 0;
      config.step = config.reversible ? 1.0f : 0.75f;
      ExpectShapesAgree(config, blocks,
                        "cb " + std::to_string(s.cbw) + "x" + std::to_string(s.cbh) + " block " + std::to_string(s.w) +
                            "x" + std::to_string(s.h) + " variant " + std::to_string(variant));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Tier1Kernels, FullBuffersStopAtTheSamePass) {
  std::mt19937 rng(77);
  const std::vector<Block> blocks = {tier1test::RandomBlock(rng, 64, 64, 1, 12, 1.0),
                                     tier1test::RandomBlock(rng, 64, 64, 3, 9, 0.6),
                                     tier1test::RandomBlock(rng, 64, 40, 2, 5, 1.0)};
  struct Case {
    const char* what;
    int bound, mqSize;
  } cases[] = {
      {"decision stream", 3, 1 << 16},  // more bit-planes than the buffers were sized for
      {"MQ buffer", 14, 160},           // the coder's output is cut
      {"both", 4, 700},
  };
  for (const Case& c : cases) {
    for (bool rateControl : {false, true}) {
      Config config;
      config.cbw = config.cbh = 64;
      config.bound = c.bound;
      config.mqSize = c.mqSize;
      config.rateControl = rateControl;
      ExpectShapesAgree(config, blocks, std::string(c.what) + (rateControl ? " with rate control" : ""));
    }
  }
  // The cases do reach the limits they are named after.
  Config config;
  config.cbw = config.cbh = 64;
  config.bound = 4;
  config.mqSize = 700;
  config.kernels = Tier1Kernels::PerCodeblock;
  const Result r = tier1test::Run(config, blocks);
  EXPECT_EQ(r.codeblocks[0].flags & kCodeblockDecisionOverflow, kCodeblockDecisionOverflow);
  EXPECT_EQ(r.codeblocks[0].flags & kCodeblockMQOverflow, kCodeblockMQOverflow);
}

}  // namespace
