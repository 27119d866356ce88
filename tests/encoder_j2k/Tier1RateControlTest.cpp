// Rate-distortion hulls of the GPU coder, PCRD per tile and the gathering of code-blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <numeric>
#include <random>
#include <vector>

#include "Tier1Harness.h"
#include "core/TraceContext.h"
#include "core/vexaTrace.h"
#include "encoder_j2k/CodeblockGathering.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/RateControl.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "tests/ScratchFolder.h"

namespace {

using tier1test::Block;
using tier1test::Config;
using tier1test::Result;

// Returns n + 1 blocks, the last one all zero. Sizes run from 1 to 32 in each direction, and
// kinds, levels and components cycle with the index, so a few dozen blocks mix them well.
std::vector<Block> MixedBlocks(std::mt19937& rng, int n) {
  std::vector<Block> blocks;
  for (int i = 0; i < n; ++i) {
    const int w = 1 + static_cast<int>(rng() % 32), h = 1 + static_cast<int>(rng() % 32);
    // Bit counts cycle through 1 to 11, which stays below the default bound of 12 in Config, so
    // the decision streams have room for every bit-plane.
    blocks.push_back(tier1test::RandomBlock(rng, w, h, i % 4, 1 + i % 11, i % 3 == 0 ? 0.05 : 0.6));
    blocks.back().levelIndex = i % 5;
    blocks.back().component = i % 3;
  }
  blocks.push_back(Block{32, 32, 0, 0, 0, std::vector<int32_t>(32 * 32, 0)});  // empty
  return blocks;
}

// Codes the same blocks twice. With rate control the records hold hull points only; without it
// they hold one entry per pass, so entry m of the plain run gives the bytes at the end of pass m.
TEST(Tier1Hull, IsTheLowerConvexHullOfThePassEnds) {
  std::mt19937 rng(42);
  const std::vector<Block> blocks = MixedBlocks(rng, 40);
  Config rc;
  rc.reversible = false;
  rc.rateControl = true;
  rc.step = 0.75f;
  Config plain = rc;
  plain.rateControl = false;
  const Result hull = tier1test::Run(rc, blocks);
  const Result passes = tier1test::Run(plain, blocks);
  float largest = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const CodeblockTruncations& t = hull.truncations[k];
    const CodeblockTruncations& p = passes.truncations[k];
    const int n = passes.codeblocks[k].passes;
    ASSERT_EQ(hull.codeblocks[k].passes, n);
    // The empty truncation is present even for a block with no passes, so a record always offers
    // the choice of dropping the block.
    ASSERT_GE(t.count, 1);
    EXPECT_EQ(t.passes[0], 0);
    EXPECT_EQ(t.bytes[0], 0);
    EXPECT_EQ(t.slopes[0], kEmptyPointSlope);
    if (n > 0) {
      EXPECT_GE(t.count, 2) << "a coded block has at least one hull point";
    }
    // Running reductions per pass, in double.
    std::vector<double> d(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) d[i] = d[i - 1] + hull.distortions[k][i - 1];
    for (int i = 1; i < t.count; ++i) {
      EXPECT_GT(t.slopes[i], 0.0f);
      // Strictly falling slopes are what makes the points a convex hull. They also let one
      // threshold cut each record at a single place.
      EXPECT_LT(t.slopes[i], t.slopes[i - 1]) << "slopes decrease";
      EXPECT_GT(t.bytes[i], t.bytes[i - 1]);
      EXPECT_GT(t.passes[i], t.passes[i - 1]);
      ASSERT_LE(t.passes[i], n);
      EXPECT_EQ(t.bytes[i], p.bytes[t.passes[i]]) << "a hull point is a pass end";
      // The slope of a point is the distortion removed since the previous hull point per byte
      // spent since then: 900 removed over 30 bytes gives 30.
      const double slope = (d[t.passes[i]] - d[t.passes[i - 1]]) / (t.bytes[i] - t.bytes[i - 1]);
      // The coder works in float and this sum in double, so the tolerance is relative. The tiny
      // constant keeps it above zero.
      EXPECT_NEAR(t.slopes[i], slope, std::abs(slope) * 1e-4 + 1e-30);
    }
    if (t.count > 1) largest = std::max(largest, t.slopes[1]);
    // No pass end lies above the hull (in reduction over bytes).
    for (int m = 1; m <= n; ++m) {
      const int r = p.bytes[m];
      int i = 0;
      while (i + 1 < t.count && t.bytes[i + 1] <= r) ++i;
      double onHull = d[t.passes[i]];
      if (i + 1 < t.count) {
        // Linear interpolation between the hull points around r. With 500 removed at 10 bytes and
        // 900 at 30 bytes, a pass ending at 15 bytes is compared with 500 + 400 * 5 / 20 = 600.
        // Beyond the last point the hull stays flat.
        onHull += (d[t.passes[i + 1]] - d[t.passes[i]]) * (r - t.bytes[i]) / (t.bytes[i + 1] - t.bytes[i]);
      }
      EXPECT_LE(d[m], onHull * (1 + 1e-5) + 1e-20) << "block " << k << " pass " << m;
    }
  }
  // Equality is exact because the largest slope has to be one of the recorded floats, not a value
  // worked out again.
  EXPECT_EQ(hull.largestSlope, largest);
}

// Device copies of hand-made truncation records for the PCRD tests.
struct PcrdFixture {
  std::vector<CodeblockTruncations> records;
  Codeblock* dCodeblocks = nullptr;
  CodeblockTruncations* dRecords = nullptr;
  int32_t* dPartial = nullptr;
  std::vector<int32_t> hostPartial;
  // Holds raw pointers to the device buffers and to hostPartial's storage. The fixture must not be
  // copied: the copy would free the same buffers again.
  RateControlItem item{};

  // One record more than needed is allocated, so that an empty list still asks for memory. The
  // capacity may be larger than the number of records, as in a pool made for bigger tiles.
  explicit PcrdFixture(std::vector<CodeblockTruncations> r, int capacity) : records(std::move(r)) {
    const int n = static_cast<int>(records.size());
    cudaMalloc(reinterpret_cast<void**>(&dCodeblocks), sizeof(Codeblock) * (n + 1));
    cudaMalloc(reinterpret_cast<void**>(&dRecords), sizeof(CodeblockTruncations) * (n + 1));
    cudaMalloc(reinterpret_cast<void**>(&dPartial), sizeof(int32_t) * (capacity / 4 + 1));
    cudaMemcpy(dRecords, records.data(), sizeof(CodeblockTruncations) * n, cudaMemcpyHostToDevice);
    hostPartial.assign(capacity / 4 + 1, 0);
    // Found the way the coder defines it, as the maximum over the first non-empty entries. Records
    // with the empty entry alone leave it at 0.
    float largest = 0;
    for (const auto& t : records) {
      if (t.count > 1) largest = std::max(largest, t.slopes[1]);
    }
    // The code-block records on the device are still unset at this point; the search writes them,
    // so Chosen has a meaning only after a search has run.
    item = RateControlItem{dCodeblocks, dRecords, n, capacity, largest, dPartial, hostPartial.data()};
  }
  ~PcrdFixture() {
    cudaFree(dCodeblocks);
    cudaFree(dRecords);
    cudaFree(dPartial);
  }
  std::vector<Codeblock> Chosen() const {
    std::vector<Codeblock> out(records.size());
    cudaMemcpy(out.data(), dCodeblocks, sizeof(Codeblock) * out.size(), cudaMemcpyDeviceToHost);
    return out;
  }
};

// Builds records that keep the hull rules by construction: passes and bytes strictly rise, slopes
// strictly fall. Each has 1 to 12 entries, so some blocks offer nothing but the empty truncation.
std::vector<CodeblockTruncations> RandomHulls(std::mt19937& rng, int n) {
  std::vector<CodeblockTruncations> out(n);
  for (auto& t : out) {
    std::memset(&t, 0, sizeof(t));
    t.count = 1 + static_cast<int>(rng() % 12);
    t.slopes[0] = kEmptyPointSlope;
    float slope = 1000.0f * (1 + rng() % 100);
    for (int i = 1; i < t.count; ++i) {
      t.passes[i] = t.passes[i - 1] + 1 + static_cast<int>(rng() % 3);
      t.bytes[i] = t.bytes[i - 1] + 1 + static_cast<int>(rng() % 200);
      // The factor lies between 0.3 and just under 0.9, so each slope is below the one before.
      // Even 1000 * 0.3^11 is about 0.0018, so none reaches zero.
      slope *= 0.3f + 0.6f * static_cast<float>(rng() % 1000) / 1000.0f;
      t.slopes[i] = slope;
    }
  }
  return out;
}

// The chosen truncations are hull points cut by one common threshold.
void ExpectOneThreshold(const std::vector<CodeblockTruncations>& records, const std::vector<Codeblock>& chosen) {
  // The start values stand for nothing kept and nothing dropped, so a result at either extreme
  // passes the final comparison.
  float lowestKept = kEmptyPointSlope, highestDropped = -1.0f;
  for (size_t k = 0; k < records.size(); ++k) {
    const CodeblockTruncations& t = records[k];
    int i = 0;
    while (i < t.count && t.passes[i] != chosen[k].passes) ++i;
    // Passes rise strictly within a record, so the pass count alone identifies the entry. Running
    // off the end means the search cut the block between hull points.
    ASSERT_LT(i, t.count) << "not a hull point";
    EXPECT_EQ(chosen[k].length, t.bytes[i]);
    if (i > 0) lowestKept = std::min(lowestKept, t.slopes[i]);
    if (i + 1 < t.count) highestDropped = std::max(highestDropped, t.slopes[i + 1]);
  }
  // If the lowest slope kept is 9 and the highest dropped is 7, a threshold between them explains
  // every choice. A kept slope at or below a dropped one would mean bytes were spent in the wrong
  // block.
  EXPECT_GT(lowestKept, highestDropped);
}

// Runs budgets from far too small to far too large through the search, then repeats each one
// through the other ways of running it and expects identical truncations.
TEST(Tier1Pcrd, TileBytesNeverExceedTheBudget) {
  std::mt19937 rng(8);
  PcrdFixture f(RandomHulls(rng, 301), 320);
  int64_t full = 0;
  for (const auto& t : f.records) full += t.bytes[t.count - 1];
  // The estimate takes the capacity of 320, not the 301 records in use, so the same number has to
  // be used when the budgets are built.
  const int64_t header = Tier1GPUEncoder::EstimateHeaderBytes(320, 32, 32, 3);
  // The list meets both edges exactly: the header alone and one byte more, the full size and one
  // byte less. The last value, 2^40, does not fit in 32 bits.
  for (int64_t budget : {int64_t{1}, header, header + 1, header + 500, header + full / 7, header + full / 3,
                         header + full - 1, header + full, header + full + 1000, int64_t{1} << 40}) {
    const int64_t size = Tier1GPUEncoder::PCRDOptimize(f.item, 32, 32, 3, budget, nullptr, false);
    const std::vector<Codeblock> chosen = f.Chosen();
    int64_t sum = 0;
    for (const Codeblock& cb : chosen) {
      sum += cb.length;
      // Passes and bytes have to vanish together; a block with passes but no bytes, or the
      // reverse, could not be written consistently.
      EXPECT_EQ(cb.passes > 0, cb.length > 0);
    }
    EXPECT_EQ(size, sum) << "budget " << budget;
    // A budget equal to the header estimate belongs to the other branch, since it leaves no byte
    // for code-blocks.
    if (budget > header) {
      EXPECT_LE(size + header, budget) << "budget " << budget;
    } else {
      EXPECT_EQ(size, 0) << "a budget below the header estimate leaves the steepest (empty) truncation";
    }
    if (budget >= header + full) {
      EXPECT_EQ(size, full) << "no truncation needed";
    }
    // Guards against a search that stays under budget by throwing away too much: at least four
    // fifths must be used. Small budgets are left out, because a single hull step can be 200
    // bytes.
    if (budget > header + 2000 && budget < header + full) {
      EXPECT_GT(size + header, budget - budget / 5);
    }
    ExpectOneThreshold(f.records, chosen);
    // Every way of running the search ends there: step by step, and in one launch of either
    // kernel (same size, same outcome, same truncation of every code-block).
    for (int way = 0; way < 3; ++way) {
      // Cleared before each way, otherwise the records of the previous search could make a run
      // that writes nothing look right.
      cudaMemset(f.dCodeblocks, 0, sizeof(Codeblock) * f.records.size());
      bool complete = false;
      // The header estimate is passed in here, while PCRDOptimize works it out from the code-block
      // size and the number of components.
      const int64_t again =
          way == 0 ? BisectStepwise(f.item, header, budget, nullptr, &complete)
                   : BisectInOneLaunch(f.item, header, budget, nullptr,
                                       way == 1 ? KernelShape::Blocks : KernelShape::Phases, &complete);
      EXPECT_EQ(again, size) << "budget " << budget << " way " << way;
      // The flag reports that the whole tile fitted without truncation. It must not be set one
      // byte below the full size.
      EXPECT_EQ(complete, budget > header && budget >= header + full) << "budget " << budget << " way " << way;
      const std::vector<Codeblock> after = f.Chosen();
      for (size_t k = 0; k < chosen.size(); ++k) {
        ASSERT_EQ(after[k].passes, chosen[k].passes) << "budget " << budget << " way " << way << " block " << k;
        ASSERT_EQ(after[k].length, chosen[k].length) << "budget " << budget << " way " << way << " block " << k;
      }
    }
  }
}

TEST(Tier1Pcrd, SumsOnlyTheTilesCodeblocks) {
  // Capacity 1000, 10 jobs: records past the job count (garbage here) are never counted.
  std::mt19937 rng(3);
  std::vector<CodeblockTruncations> records = RandomHulls(rng, 10);
  PcrdFixture f(records, 1000);
  // A threshold of -1 lies below every slope, so each block keeps its last entry and the result is
  // the tile's full size.
  EXPECT_EQ(Tier1GPUEncoder::CalculateCodeblocksSize(f.item, -1.0f, nullptr),
            std::accumulate(records.begin(), records.end(), int64_t{0},
                            [](int64_t s, const CodeblockTruncations& t) { return s + t.bytes[t.count - 1]; }));
}

// RunPCRD returns -1 when it does not run and the size in bytes otherwise, so 0 remains a valid
// result of a real search.
TEST(Tier1Pcrd, SkippedWithoutRateControlOrBudget) {
  std::mt19937 rng(4);
  PcrdFixture f(RandomHulls(rng, 20), 20);
  // 77 passes and 99 bytes are markers that no search over these hulls produces, since a record
  // ends at 33 passes at most.
  std::vector<Codeblock> before(20, Codeblock{1, 77, nullptr, nullptr, 99, 0});
  cudaMemcpy(f.dCodeblocks, before.data(), sizeof(Codeblock) * 20, cudaMemcpyHostToDevice);
  float* dSlope = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&dSlope), 4);
  const float slope = 5.0f;
  cudaMemcpy(dSlope, &slope, 4, cudaMemcpyHostToDevice);
  EncoderTile tile{};
  // A budget of 0 means the tile has no limit set, so the search is skipped even with rate control
  // on.
  tile.byteBudget = 0;
  EXPECT_EQ(RunPCRD(true, tile, f.item, dSlope, 32, 32, 1, nullptr, false), -1);
  tile.byteBudget = 1000;
  EXPECT_EQ(RunPCRD(false, tile, f.item, dSlope, 32, 32, 1, nullptr, false), -1);
  const std::vector<Codeblock> after = f.Chosen();
  for (const Codeblock& cb : after) EXPECT_EQ(cb.passes, 77) << "left untouched";
  EXPECT_GE(RunPCRD(true, tile, f.item, dSlope, 32, 32, 1, nullptr, false), 0);
  // The fixture had put its own maximum in the item. The value 5 shows that it was replaced with
  // the one stored on the device.
  EXPECT_EQ(f.item.largestSlope, 5.0f) << "the item's own slope, read from the device";
  cudaFree(dSlope);
}

TEST(Tier1Pcrd, HeaderEstimateAndNoTruncationMessage) {
  // For 900 code-blocks the formula gives about 1928.7 + 337 = 2265.7, rounded to 2266.
  EXPECT_EQ(Tier1GPUEncoder::EstimateHeaderBytes(900, 32, 32, 3),
            std::llround(std::exp(0.904739) * std::pow(900.0, 0.979043) + 337.0));
  // With one code-block the power is 1, leaving e^0.496751, about 1.64, plus 282.5, which is
  // 284.14 and rounds to 284. The 8 x 8 size below gives the same value.
  EXPECT_EQ(Tier1GPUEncoder::EstimateHeaderBytes(1, 16, 16, 1), 284);  // e^0.496751 + 282.5
  EXPECT_EQ(Tier1GPUEncoder::EstimateHeaderBytes(1, 8, 8, 1), 284);
  const int64_t header = Tier1GPUEncoder::EstimateHeaderBytes(4, 64, 64, 1);
  std::vector<CodeblockTruncations> records(4);
  for (auto& t : records) {
    std::memset(&t, 0, sizeof(t));
    t.count = 2;
    t.slopes[0] = kEmptyPointSlope;
    t.passes[1] = 4;
    t.slopes[1] = 10.0f;
  }
  // Chosen so that code bytes and header add up to 81234, which the message prints as 81.2K.
  const int64_t codeBytes = 81234 - header;
  // Spreads the remainder over the first blocks so that the four lengths add up exactly; 10 bytes
  // would become 3, 3, 2, 2.
  for (int i = 0; i < 4; ++i) records[i].bytes[1] = static_cast<int32_t>(codeBytes / 4 + (i < codeBytes % 4));
  PcrdFixture f(records, 4);
  testing::internal::CaptureStdout();
  // The return value counts code-block bytes only, while the printed size includes the header
  // estimate.
  EXPECT_EQ(Tier1GPUEncoder::PCRDOptimize(f.item, 64, 64, 1, 100000, nullptr, true), codeBytes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PCRD: no truncation required. Current size = 81.2K < 100.0K.\n");
}

// Feeds records made by the coder itself into the search, so the two have to agree on the layout
// of the records and on the meaning of the slopes.
TEST(Tier1Pcrd, RealHullsMeetTheBudget) {
  std::mt19937 rng(77);
  const std::vector<Block> blocks = MixedBlocks(rng, 60);
  Config rc;
  rc.reversible = false;
  rc.rateControl = true;
  const Result r = tier1test::Run(rc, blocks);
  PcrdFixture f(r.truncations, 64);
  // Uses the maximum the coder reported in place of the one the fixture found, as the search would
  // receive it in an encode.
  f.item.largestSlope = r.largestSlope;
  int64_t full = 0;
  for (const Codeblock& cb : r.codeblocks) full += cb.length;
  const int64_t header = Tier1GPUEncoder::EstimateHeaderBytes(64, 32, 32, 3);
  const int64_t budget = header + full / 2;
  const int64_t size = Tier1GPUEncoder::PCRDOptimize(f.item, 32, 32, 3, budget, nullptr, false);
  EXPECT_LE(size + header, budget);
  // Half of the code bytes are available and at least a quarter must be used. The wide margin
  // allows for the coarse steps of real hulls.
  EXPECT_GT(size, full / 4);
  ExpectOneThreshold(f.records, f.Chosen());
}

// ---- Gathering ---------------------------------------------------------------------------

struct GatherFixture {
  // Size of one code-block's slot. A block takes its length plus one leading byte, so lengths up
  // to 63 fit.
  static constexpr int kMq = 64;
  std::vector<int32_t> lengths;
  Codeblock* dCodeblocks = nullptr;
  uint8_t* dMq = nullptr;
  uint8_t* dGather = nullptr;
  uint32_t* dCounter = nullptr;
  // A value no gathering can report, so a count that was never copied back is noticed.
  int32_t hostCount = -7;
  std::vector<uint8_t> mq;
  GatherItem item{};

  GatherFixture(std::vector<int32_t> l, uint32_t capacity) : lengths(std::move(l)) {
    const int n = static_cast<int>(lengths.size());
    cudaMalloc(reinterpret_cast<void**>(&dCodeblocks), sizeof(Codeblock) * (n + 1));
    cudaMalloc(reinterpret_cast<void**>(&dMq), kMq * (n + 1));
    // The 16 bytes past the capacity keep their 0xCC fill and act as a guard zone. The item is
    // told only the capacity.
    cudaMalloc(reinterpret_cast<void**>(&dGather), capacity + 16);
    cudaMalloc(reinterpret_cast<void**>(&dCounter), 4);
    mq.resize(kMq * n);
    // The factor 7 is odd, so the pattern repeats only after 256 bytes, or four slots. Bytes taken
    // from a neighbouring slot or shifted by one do not match.
    for (size_t i = 0; i < mq.size(); ++i) mq[i] = static_cast<uint8_t>(i * 7 + 3);
    cudaMemcpy(dMq, mq.data(), mq.size(), cudaMemcpyHostToDevice);
    cudaMemset(dGather, 0xCC, capacity + 16);
    std::vector<Codeblock> cbs(n);
    // Three bit-planes give 3 * 3 - 2 = 7 passes; a block of length 0 has none.
    for (int i = 0; i < n; ++i) cbs[i] = Codeblock{3, lengths[i] ? 7 : 0, dMq + kMq * i, nullptr, lengths[i], 0};
    cudaMemcpy(dCodeblocks, cbs.data(), sizeof(Codeblock) * n, cudaMemcpyHostToDevice);
    // The item keeps the address of hostCount, so the fixture has to stay where it is until the
    // stream has finished.
    item = GatherItem{dCodeblocks, n, dCounter, &hostCount, dGather, capacity};
  }
  ~GatherFixture() {
    cudaFree(dCodeblocks);
    cudaFree(dMq);
    cudaFree(dGather);
    cudaFree(dCounter);
  }
};

// The lengths sit around the 16-byte unit, where rounding goes wrong most easily, and include
// empty blocks at the start and in the middle.
TEST(Tier1Gather, PacksEveryCodeblockIntoAlignedUnitsAndCopiesTheTile) {
  const std::vector<int32_t> lengths = {0, 1, 15, 16, 17, 31, 63, 40, 0, 5};
  uint32_t need = 0;
  // The length plus one leading byte, rounded up to 16: 0 and 15 take 16 bytes, 16 takes 32, 63
  // takes 64. The ten blocks need 288 in all.
  for (int32_t l : lengths) need += (l + 16) & ~15;
  // The capacity is exactly the sum, so any waste between blocks would make one of them overflow.
  GatherFixture f(lengths, need);
  std::vector<Codeblock> table(lengths.size() + 3);
  std::vector<uint8_t> gathered(need + 100, 0);
  uint8_t* hostBase = gathered.data();  // records point into the host copy, relative to the tile
  GatherCodeblockBuffers(f.item, hostBase, nullptr);
  // The count reaches the host as part of the stream's work and is valid only after this wait.
  cudaStreamSynchronize(nullptr);
  EXPECT_EQ(f.hostCount, static_cast<int32_t>(need));

  // Starts as if earlier tiles had already used 3 records and 100 bytes, so that the copy has to
  // append behind them.
  HostGatherState host{table.data(), static_cast<int64_t>(table.size()), 3, gathered.data(),
                       static_cast<int64_t>(gathered.size()), 100};
  EncoderTile tile{};
  const int64_t offset = CopyTileToHost(f.item, tile, host, nullptr);
  EXPECT_EQ(offset, 100);
  EXPECT_EQ(tile.gatheredOffset, 100);
  EXPECT_EQ(tile.codeblockOffset, 3);
  EXPECT_EQ(host.tableCount, 3 + static_cast<int64_t>(lengths.size()));
  EXPECT_EQ(host.gatheredTotal, 100 + static_cast<int64_t>(need));
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const Codeblock& cb = table[3 + i];
    ASSERT_NE(cb.gathered, nullptr);
    // The pointer is relative to the start of this tile's bytes, not to the start of the host
    // buffer. The tile's own offset of 100 is added when the bytes are read below.
    const int64_t at = cb.gathered - hostBase;
    EXPECT_EQ(at % 16, 0);
    spans.push_back({at, at + ((lengths[i] + 16) & ~15)});
    // The upper end is inclusive because the leading byte is copied along with the codestream.
    for (int b = 0; b <= lengths[i]; ++b) {
      ASSERT_EQ(gathered[100 + at + b], f.mq[GatherFixture::kMq * i + b]) << "block " << i << " byte " << b;
    }
  }
  // The order in which blocks take their units is not fixed, so the spans are sorted by start
  // before neighbours are checked for overlap.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "overlap";
}

TEST(Tier1Gather, BlocksThatDoNotFitAreDroppedNotOverrun) {
  const std::vector<int32_t> lengths = {40, 40, 40, 40, 40};  // 48 bytes each
  // Two blocks reach 96 bytes and a third would need 144. The 4 bytes left over must stay unused.
  GatherFixture f(lengths, 100);                             // room for two
  std::vector<Codeblock> table(5);
  std::vector<uint8_t> gathered(96);
  GatherCodeblockBuffers(f.item, gathered.data(), nullptr);
  cudaStreamSynchronize(nullptr);
  EXPECT_EQ(f.hostCount, 96);
  std::vector<uint8_t> guard(16);
  // Reads the guard zone just behind the capacity; any byte other than 0xCC means a block was
  // written although it did not fit.
  cudaMemcpy(guard.data(), f.dGather + 100, 16, cudaMemcpyDeviceToHost);
  for (uint8_t g : guard) EXPECT_EQ(g, 0xCC);
  HostGatherState host{table.data(), 5, 0, gathered.data(), 96, 0};
  EncoderTile tile{};
  CopyTileToHost(f.item, tile, host, nullptr);
  // Which two blocks get the room is left open, so the test counts the survivors and does not name
  // them.
  int kept = 0;
  for (const Codeblock& cb : table) {
    // A block without room is turned into an empty one, so its record no longer promises bytes
    // that were not gathered.
    if (cb.flags & kCodeblockGatherOverflow) {
      EXPECT_EQ(cb.passes, 0);
      EXPECT_EQ(cb.length, 0);
    } else {
      ++kept;
      EXPECT_EQ(cb.length, 40);
    }
  }
  EXPECT_EQ(kept, 2);
}

// With an empty list the count still has to be delivered: it changes from the marker -7 to 0, and
// no device error may remain.
TEST(Tier1Gather, ZeroJobsLaunchNothing) {
  GatherFixture f({}, 64);
  GatherCodeblockBuffers(f.item, f.dGather, nullptr);
  cudaStreamSynchronize(nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(f.hostCount, 0);
}

// The copy step's messages reach the encoder's trace.
TEST(Tier1Gather, OverflowAndZeroSizeAreTraced) {
  const std::string path = ScratchPath("tier1_gather_trace.txt");
  ASSERT_EQ(vexaTraceCreate(path.c_str()), VEXA_OK);
  GetEncoderTraceContext().Attach(GetCoreTraceContext());
  {
    // Three blocks of 48 bytes need 144 and the buffer holds 64, so only one fits and the overflow
    // messages are due.
    GatherFixture f({40, 40, 40}, 64);
    std::vector<Codeblock> table(3);
    std::vector<uint8_t> gathered(64);
    GatherCodeblockBuffers(f.item, gathered.data(), nullptr);
    HostGatherState host{table.data(), 3, 0, gathered.data(), 64, 0};
    EncoderTile tile{};
    CopyTileToHost(f.item, tile, host, nullptr);
  }
  {
    // No code-blocks at all, which leads to the message about a zero size.
    GatherFixture f({}, 64);
    std::vector<Codeblock> table(1);
    std::vector<uint8_t> gathered(64);
    GatherCodeblockBuffers(f.item, gathered.data(), nullptr);
    HostGatherState host{table.data(), 1, 0, gathered.data(), 64, 0};
    EncoderTile tile{};
    CopyTileToHost(f.item, tile, host, nullptr);
  }
  // The encoder's context is detached before the trace it writes to is closed, and the file is
  // read only after closing, when all of its text is there.
  GetEncoderTraceContext().Detach();
  vexaTraceClose();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // These checks use EXPECT, so the scratch file is removed below even when a message is absent.
  EXPECT_NE(text.str().find("\tERROR: Gathering buffer overflow, MB: "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("ERROR: Encoded data may be lost\n"), std::string::npos);
  EXPECT_NE(text.str().find("ERROR: Zero size of gathering buffer\n"), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
