// Tier-1 decoding on the GPU against the encoder tests' sequential reference coder: streams
// from reference decisions (plain MQ encoder of the tests), reconstruction from the reference
// decoder's bits, compared word for word.
#include "decoder_j2k/Tier1GPUDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "../encoder_j2k/Tier1Reference.h"
#include "Tier1DecoderHarness.h"
#include "Tier1StreamBuilder.h"
#include "decoder_j2k/CodeblockGather.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

using namespace tier1dectest;
#if !defined(VEXA_USE_CUDA)
namespace aids = vexa::cpu::test;
#endif

// w and h are the code-block's real size, cbw and cbh the nominal size handed to DecodeOnDevice.
// The real size never exceeds the nominal one, so {37, 13, 64, 64} is a clipped block decoded by
// the 64 x 64 instance.
struct Shape {
  int w, h, cbw, cbh;
};

// Every pass truncation of code-blocks over sizes, clipped shapes, band kinds and 1..31
// bit-planes, reversible and irreversible, each nominal size on its own kernel instance.
TEST(Tier1GPUDecoder, MatchesReferenceAtEveryPassEnd) {
  const Shape shapes[] = {{4, 4, 4, 4},     {8, 8, 8, 8},   {16, 16, 16, 16}, {32, 32, 32, 32}, {64, 64, 64, 64},
                          {64, 32, 64, 32}, {32, 64, 32, 64}, {64, 16, 64, 16}, {16, 64, 16, 64}, {64, 4, 64, 4},
                          {4, 64, 4, 64},   {37, 13, 64, 64}, {1, 1, 32, 32},   {3, 7, 8, 8},     {63, 5, 64, 64},
                          {300, 4, 1024, 4}, {4, 1024, 4, 1024}, {7, 509, 8, 512}};
  std::mt19937 rng(20261219);
  // Runs on across all shapes and both modes instead of restarting, so that successive blocks get
  // different bit-plane counts.
  int bits = 1;
  for (const Shape& shape : shapes) {
    for (bool reversible : {true, false}) {
      std::vector<Codeblock> blocks;
      for (int kind = 0; kind < 4; ++kind) {
        // 7 and 31 share no factor, so 31 successive values of the counter give each count from 1
        // to 31 once: 1 gives 8, 2 gives 15, 5 gives 5.
        const int planes = 1 + (bits++ * 7) % 31;
        // Large code-blocks keep fewer planes: every truncation is decoded twice.
        const int area = shape.w * shape.h;
        // The cap bounds the batch, since one block is added per pass. 64 x 64 keeps at most 6
        // planes (16 passes), 32 x 32 at most 12, and areas up to 256 may use all 31.
        const int usePlanes = std::min(planes, area > 1024 ? 6 : (area > 256 ? 12 : 31));
        const double density = kind == 3 ? 0.05 : (kind == 2 ? 0.9 : 0.4);
        Codeblock base;
        base.w = shape.w;
        base.h = shape.h;
        base.kind = kind;
        base.coeffs = RandomCoefficients(rng, shape.w, shape.h, usePlanes, density);
        // Kinds 1 and 2 get one and two zero bit-planes, kinds 0 and 3 none. The limit of 31 takes
        // precedence, so a block with 31 coded planes has no zero bit-planes whatever its kind.
        base.Mb = std::min(31, usePlanes + kind % 3);
        base.bytes = tier1dectest::EncodeCodeblock(base.coeffs, shape.w, shape.h, kind);
        // The top bit-plane has only a cleanup pass and each lower one has three passes, so 1
        // plane gives 1 pass and 6 planes give 16.
        const int total = 3 * usePlanes - 2;
        for (int p = 1; p <= total; ++p) {
          // Each copy keeps the complete byte stream and differs only in its pass count, so
          // decoding has to end by count and not by running out of data.
          Codeblock b = base;
          b.passes = p;
          blocks.push_back(b);
        }
      }
      Layout l;
      const float step = 0.37f;
      const std::vector<uint32_t> got = DecodeOnDevice(blocks, reversible, step, shape.cbw, shape.cbh, &l);
      SCOPED_TRACE(testing::Message() << shape.w << "x" << shape.h << (reversible ? " reversible" : " irreversible"));
      CheckAll(blocks, got, l, reversible, step);
    }
  }
}

// Fully decoded reversible code-blocks give back the coefficients exactly.
TEST(Tier1GPUDecoder, FullyDecodedReversibleIsLossless) {
  std::mt19937 rng(7);
  std::vector<Codeblock> blocks;
  for (int planes : {1, 2, 9, 17, 30, 31}) {
    Codeblock b;
    b.w = 64;
    b.h = 64;
    // The counts listed here use kinds 1, 2 and 3; kind 0 does not occur in this test.
    b.kind = planes % 4;
    b.coeffs = RandomCoefficients(rng, b.w, b.h, planes, 0.6);
    b.Mb = planes;
    b.bytes = tier1dectest::EncodeCodeblock(b.coeffs, b.w, b.h, b.kind);
    b.passes = 3 * planes - 2;
    // The stream itself is sound: the reference decoder gives the coefficients back.
    const tier1ref::Decoded ref = tier1ref::DecodeCodeblock(b.bytes.data(), static_cast<int>(b.bytes.size()), b.w,
                                                            b.h, b.kind, planes, b.passes);
    // Checked before anything goes to the device, so that a wrong stream is reported as such and
    // not as a decoder mismatch.
    ASSERT_EQ(ref.coeffs, b.coeffs) << planes << " planes";
    blocks.push_back(b);
  }
  Layout l;
  const std::vector<uint32_t> got = DecodeOnDevice(blocks, true, 1.0f, 64, 64, &l);
  for (size_t k = 0; k < blocks.size(); ++k) {
    const CodeblockBandPlacement& band = l.bands[k];
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // The block starts at row 1, column 2 of its band, the rest being sentinel margin. With a
        // band 66 words wide, sample (0,0) is word 1 * 66 + 2 = 68 after the band's offset.
        ASSERT_EQ(static_cast<int32_t>(got[band.coefficientOffset + (y + 1) * band.width + x + 2]),
                  blocks[k].coeffs[y * 64 + x])
            << "block " << k << " at " << x << "," << y;
      }
    }
  }
}

// Segmentation symbols: honoured when the style says so; a wrong symbol stops only its own
// code-block, after the cleanup pass it follows.
TEST(Tier1GPUDecoder, SegmentationSymbols) {
  std::mt19937 rng(99);
  std::vector<Codeblock> blocks;
  // -1 leaves all symbols correct; the other values are the index of the cleanup pass that is
  // followed by the wrong symbol.
  for (int bad : {-1, 0, 1, 3}) {
    for (int kind = 0; kind < 4; ++kind) {
      Codeblock b;
      b.w = 32;
      b.h = 20;
      b.kind = kind;
      b.coeffs = RandomCoefficients(rng, b.w, b.h, 8, 0.5);
      b.Mb = 10;
      StreamOptions o;
      o.segmentationSymbols = true;
      o.badSymbolAfterCleanup = bad;
      b.bytes = tier1dectest::EncodeCodeblock(b.coeffs, b.w, b.h, kind, o);
      b.style = kCodeblockStyleSegmentationSymbols | 0x1F00;  // bits above the flags are ignored
      b.passes = 3 * 8 - 2;
      // Cleanup pass n, counted from 0, is pass number 3n + 1. Of the 22 passes, a wrong symbol
      // after cleanup 0, 1 or 3 therefore leaves 1, 4 or 10.
      b.expectedPasses = bad < 0 ? b.passes : 3 * bad + 1;
      blocks.push_back(b);
    }
  }
  Layout l;
  const std::vector<uint32_t> got = DecodeOnDevice(blocks, true, 1.0f, 32, 32, &l);
  CheckAll(blocks, got, l, true, 1.0f);
}

#if !defined(VEXA_USE_CUDA)
// Results do not depend on the order in which a block's threads run (several blocks of 128).
TEST(Tier1GPUDecoder, IndependentOfLaneOrder) {
  std::mt19937 rng(5);
  std::vector<Codeblock> blocks;
  // 300 code-blocks fill two groups of 128 and leave a third with 44, so a partly filled group is
  // covered too.
  for (int i = 0; i < 300; ++i) {
    Codeblock b;
    b.w = 1 + static_cast<int>(rng() % 16);
    b.h = 1 + static_cast<int>(rng() % 16);
    b.kind = static_cast<int>(rng() % 4);
    const int planes = 1 + static_cast<int>(rng() % 14);
    b.coeffs = RandomCoefficients(rng, b.w, b.h, planes, 0.5);
    b.Mb = planes + 1;
    b.bytes = tier1dectest::EncodeCodeblock(b.coeffs, b.w, b.h, b.kind);
    // The remainder is below 3 * planes - 2, so the count runs from 1 to the last pass the stream
    // holds.
    b.passes = 1 + static_cast<int>(rng() % (3 * planes - 2));
    blocks.push_back(b);
  }
  std::vector<uint32_t> first;
  for (aids::LaneOrder order : {aids::LaneOrder::Forward, aids::LaneOrder::Reverse, aids::LaneOrder::Shuffled}) {
    aids::SetLaneOrder(order, 11);
    Layout l;
    const std::vector<uint32_t> got = DecodeOnDevice(blocks, false, 2.5f, 16, 16, &l);
    // Called straight after decoding, before the checks, so that the chosen order does not carry
    // over to later work in this process.
    aids::Reset();
    // Only the first order is compared with the reference. The others must equal that buffer word
    // for word, margins included, which extends the reference check to them.
    if (first.empty()) {
      first = got;
      CheckAll(blocks, got, l, false, 2.5f);
    } else {
      EXPECT_EQ(got, first);
    }
  }
}
#endif

// Corrupt and truncated bytes, and records no tile worker builds, stay inside their
// rectangles (the sanitizer build checks the reads).
TEST(Tier1GPUDecoder, CorruptInputStaysInBounds) {
  std::mt19937 rng(3);
  std::vector<Codeblock> blocks;
  for (int i = 0; i < 200; ++i) {
    Codeblock b;
    b.w = 1 + static_cast<int>(rng() % 64);
    b.h = 1 + static_cast<int>(rng() % 64);
    b.kind = static_cast<int>(rng() % 4);
    b.coeffs = RandomCoefficients(rng, b.w, b.h, 10, 0.5);
    // Chosen independently of the 10 coded planes. With Mb = 1 the count of zero bit-planes taken
    // from the coefficients would be 1 - 10 = -9.
    b.Mb = 1 + static_cast<int>(rng() % 31);
    std::vector<uint8_t> bytes = tier1dectest::EncodeCodeblock(b.coeffs, b.w, b.h, b.kind);
    // Odd blocks keep their length but get random bytes; even ones keep 0 to 99 percent of a valid
    // stream, which may leave no bytes at all.
    if (i % 2) {
      for (auto& v : bytes) v = static_cast<uint8_t>(rng());
    } else {
      bytes.resize(bytes.size() * (rng() % 100) / 100);
    }
    // Replaces the result of either branch above with 0 to 8 bytes of 0xFF, so empty input and
    // input made only of marker prefixes both occur.
    if (i % 7 == 0) bytes.assign(rng() % 9, 0xFF);
    b.bytes = bytes;
    // Up to 119 passes, more than the 3 * 31 - 2 = 91 that even 31 bit-planes can have.
    b.passes = static_cast<int>(rng() % 120);
    b.style = (i % 3) ? kCodeblockStyleSegmentationSymbols : 0;
    blocks.push_back(b);
  }
  Layout l;
  const std::vector<uint32_t> got = DecodeOnDevice(blocks, true, 1.0f, 64, 64, &l);
  for (size_t k = 0; k < blocks.size(); ++k) {
    const CodeblockBandPlacement& band = l.bands[k];
    for (int y = 0; y < band.height; ++y) {
      for (int x = 0; x < band.width; ++x) {
        // No lower edge is tested because the band is exactly one row taller than the block: from
        // row 1 on, every row belongs to it. Decoded values are not compared, as damaged data has
        // no expected result.
        const bool inside = x >= 2 && x < 2 + blocks[k].w && y >= 1;
        if (!inside) {
          ASSERT_EQ(got[band.coefficientOffset + y * band.width + x], kSentinel) << k;
        }
      }
    }
  }
}

// Records the kernel must not act on: the coefficients keep what they held.
TEST(Tier1GPUDecoder, IgnoredRecordsWriteNothing) {
  std::vector<uint8_t> bytes(64, 0x3C);
  // These two bytes lie directly behind the 40 that the record declares as its length. An MQ
  // decoder takes 0xFF followed by a byte above 0x8F as a marker and reads no further.
  bytes[40] = bytes[41] = 0xFF;
  uint8_t* dBytes = nullptr;
  uint32_t* dCoeffs = nullptr;
  CodeblockDeviceInfo* dRecords = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dBytes), bytes.size()), cudaSuccess);
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dCoeffs), 4096 * 4), cudaSuccess);
  cudaMemcpy(dBytes, bytes.data(), bytes.size(), cudaMemcpyHostToDevice);
  const std::vector<uint32_t> sentinel(4096, kSentinel);
  cudaMemcpy(dCoeffs, sentinel.data(), 4096 * 4, cudaMemcpyHostToDevice);
  // The valid starting point: 8 x 8 samples, Mb 8 with 2 zero bit-planes, hence 6 coded planes and
  // up to 16 passes, of which 5 are asked for. Fields not set below are zero.
  CodeblockDeviceInfo good{};
  good.data = reinterpret_cast<uint64_t>(dBytes);
  good.length = 40;
  good.width = 8;
  good.height = 8;
  good.stride = 8;
  good.zeroBitplanes = 2;
  good.passes = 5;
  good.coefficients = reinterpret_cast<uint64_t>(dCoeffs);
  good.Mb = 8;
  good.step = 1.0f;
  struct Case {
    const char* what;
    void (*spoil)(CodeblockDeviceInfo&);
  };
  // Each entry breaks one condition on its own copy of the good record. The oversized case raises
  // the stride along with the width, so that the stride rule still holds and only the size is at
  // issue.
  const Case cases[] = {
      {"passes 0", [](CodeblockDeviceInfo& r) { r.passes = 0; }},
      {"width 0", [](CodeblockDeviceInfo& r) { r.width = 0; }},
      {"band type 4", [](CodeblockDeviceInfo& r) { r.bandType = 4; }},
      {"negative zero bit-planes", [](CodeblockDeviceInfo& r) { r.zeroBitplanes = -1; }},
      {"Mb above 31", [](CodeblockDeviceInfo& r) { r.Mb = 32; }},
      {"larger than the state array", [](CodeblockDeviceInfo& r) { r.width = 64; r.height = 64; r.stride = 64; }},
      {"stride below width", [](CodeblockDeviceInfo& r) { r.stride = 4; }},
  };
  std::vector<CodeblockDeviceInfo> records;
  for (const Case& c : cases) {
    CodeblockDeviceInfo r = good;
    c.spoil(r);
    // All spoilt records go out in one launch and point at the same coefficients, so a write by
    // any of them shows up in the single comparison with the sentinels.
    records.push_back(r);
  }
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dRecords), records.size() * sizeof(CodeblockDeviceInfo)),
            cudaSuccess);
  cudaMemcpy(dRecords, records.data(), records.size() * sizeof(CodeblockDeviceInfo), cudaMemcpyHostToDevice);
  // The 32 x 32 instance: a 64 x 64 record does not fit its state array.
  Tier1GPUDecoder::DecodeCodeblocks(static_cast<int32_t>(records.size()), dRecords, nullptr, 32, 32, true, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<uint32_t> got(4096);
  cudaMemcpy(got.data(), dCoeffs, 4096 * 4, cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, sentinel);

  // The good record itself does decode, and count 0 launches nothing.
  cudaMemcpy(dRecords, &good, sizeof(good), cudaMemcpyHostToDevice);
  // The record in place is valid by now, so the untouched buffer can only be due to the count of
  // 0.
  Tier1GPUDecoder::DecodeCodeblocks(0, dRecords, nullptr, 32, 32, true, nullptr);
  cudaMemcpy(got.data(), dCoeffs, 4096 * 4, cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, sentinel);
  Tier1GPUDecoder::DecodeCodeblocks(1, dRecords, nullptr, 32, 32, true, nullptr);
  cudaMemcpy(got.data(), dCoeffs, 4096 * 4, cudaMemcpyDeviceToHost);
  EXPECT_NE(got, sentinel);
  // 8 rows at stride 8 cover words 0 to 63; word 64 is the first one past the block.
  EXPECT_EQ(got[64], kSentinel);
  EXPECT_EQ(Tier1GPUDecoder::WarmUp(1, dRecords, 64, 64, nullptr), cudaSuccess);
  cudaFree(dBytes);
  cudaFree(dCoeffs);
  cudaFree(dRecords);
}

// The choice is not symmetric in width and height: 128 x 32 and 1024 x 4 share the 1048 entries of
// 64 x 64, whereas 32 x 128 and 4 x 1024 need 1288. Small sizes such as 4 x 4 fall back to the
// 72-entry instance.
TEST(Tier1GPUDecoder, InstanceSelection) {
  struct Case {
    int cbw, cbh, entries;
  };
  for (const Case& c : {Case{8, 8, 72}, Case{16, 16, 72}, Case{32, 32, 272}, Case{64, 32, 536}, Case{32, 64, 536},
                        Case{64, 64, 1048}, Case{1024, 4, 1048}, Case{4, 4, 72}, Case{128, 32, 1048},
                        Case{32, 128, 1288}, Case{4, 1024, 1288}, Case{8, 512, 1288}}) {
    EXPECT_EQ(Tier1GPUDecoder::SelectStateEntries(c.cbw, c.cbh), c.entries) << c.cbw << "x" << c.cbh;
  }
}

}  // namespace
