/*
 * Checks how the bytes of code-blocks are packed into one gather buffer and how the resulting
 * descriptors become device records. A piece is the joined layers, cut by a factor if asked, then
 * two 0xFF bytes and zero padding to a multiple of 8; the position moves on by that size and is
 * where the next piece starts. The later tests cover input that does not fit the stream or the
 * buffer, and the order in which the device records are sorted.
 */
#include "decoder_j2k/CodeblockGather.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CodeblockGather, PiecesAreTerminatedAndPaddedToEightBytes) {
  struct Case {
    int32_t length;
    int64_t size;
  };
  // The size is length + 2 rounded up to a multiple of 8. Lengths 6 and 14 fill their piece
  // exactly, and one byte more costs another 8: 7 + 2 = 9 gives 16.
  for (const Case& c : {Case{13, 16}, Case{6, 8}, Case{7, 16}, Case{0, 8}, Case{14, 16}, Case{15, 24}}) {
    EXPECT_EQ(GatherPieceSize(c.length), c.size) << c.length;
    std::vector<uint8_t> buffer(64, 0xAB);
    int64_t position = 8;
    TerminateGatherPiece(buffer.data(), position, c.length);
    EXPECT_EQ(position, 8 + c.size);
    EXPECT_EQ(buffer[8 + c.length], 0xFF);
    EXPECT_EQ(buffer[8 + c.length + 1], 0xFF);
    // For length 0 this is byte 7, which lies before the piece.
    EXPECT_EQ(buffer[7 + c.length], 0xAB) << "the code-block's bytes (or the previous piece) are kept";
    for (int64_t i = 10 + c.length; i < 8 + c.size; ++i) EXPECT_EQ(buffer[i], 0) << "padding";
    EXPECT_EQ(buffer[8 + c.size], 0xAB) << "the next piece is not touched";
  }
}

TEST(CodeblockGather, PassTruncation) {
  // Both values are changed in place and rounded down: 37 x 0.5 = 18.5 gives 18 passes. The last
  // call works on what the second left, so 5 x 0.1 gives no pass at all while 99 bytes remain.
  int32_t length = 1000, passes = 37;
  TruncateCodeblockPasses(length, passes, 0.5);
  EXPECT_EQ(length, 500);
  EXPECT_EQ(passes, 18);
  length = 999;
  passes = 5;
  TruncateCodeblockPasses(length, passes, 1.0);
  EXPECT_EQ(length, 999);
  EXPECT_EQ(passes, 5);
  TruncateCodeblockPasses(length, passes, 0.1);
  EXPECT_EQ(length, 99);
  EXPECT_EQ(passes, 0);
}

TEST(CodeblockGather, RecordsOfDescriptors) {
  // The band is 40 samples wide, starts at sample 1000 of the coefficients and has its origin at
  // (64, 32). The code-block at (96, 48) is therefore at (32, 16) inside it and ends exactly on
  // the band's edges, at 32 + 8 = 40 and 16 + 4 = 20.
  CodeblockBandPlacement band{40, 20, 1000, 64, 32, 9, 2};
  CodeblockDescriptor d{};
  d.zeroBitplanes = 3;
  d.gatherOffset = 48;
  d.length = 13;
  d.x = 64 + 32;
  d.y = 32 + 16;
  d.width = 8;
  d.height = 4;
  d.passes = 7;
  CodeblockDeviceInfo r = MakeCodeblockDeviceInfo(d, band, 0x10000, 0x20000, 0.25f, 0x20);
  EXPECT_EQ(r.data, 0x10000u + 48);
  EXPECT_EQ(r.length, 13);
  EXPECT_EQ(r.width, 8);
  EXPECT_EQ(r.height, 4);
  EXPECT_EQ(r.stride, 40);
  EXPECT_EQ(r.zeroBitplanes, 3);
  EXPECT_EQ(r.passes, 7);
  EXPECT_EQ(r.bandType, 2);
  // Four bytes per sample: 1000 + 640 + 32 = 1672 samples, or 6688 bytes past the base.
  EXPECT_EQ(r.coefficients, 0x20000u + 4 * (1000 + 16 * 40 + 32));
  EXPECT_EQ(r.Mb, 9);
  EXPECT_EQ(r.step, 0.25f);
  EXPECT_EQ(r.codeblockStyle, 0x20);

  // Nothing gathered: nothing to decode.
  d.length = 0;
  r = MakeCodeblockDeviceInfo(d, band, 0x10000, 0x20000, 0.25f, 0);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.zeroBitplanes, 0);
  EXPECT_EQ(r.Mb, 0);
  EXPECT_EQ(r.height, 4);

  // A rectangle reaching outside its band is never decoded into it.
  d.length = 13;
  // One sample wider reaches 32 + 9 = 41, past the stride of 40.
  d.width = 9;
  r = MakeCodeblockDeviceInfo(d, band, 0x10000, 0x20000, 0.25f, 0);
  EXPECT_EQ(r.width, 0);
}

TEST(CodeblockGather, FillerRecordsAndStep) {
  const CodeblockDeviceInfo f = MakeFillerCodeblockDeviceInfo(0x1000, 64, 0x8000, 0x20);
  // The filler points two bytes before the end of the 64-byte buffer.
  EXPECT_EQ(f.data, 0x1000u + 62);
  EXPECT_EQ(f.length | f.width | f.height | f.stride | f.zeroBitplanes | f.passes | f.bandType | f.Mb, 0);
  EXPECT_EQ(f.coefficients, 0x8000u);
  EXPECT_EQ(f.codeblockStyle, 0x20);
  EXPECT_EQ(f.step, 0.0f);

  EXPECT_EQ(DequantisationStep(3, 0.5f), 4.0f);
  EXPECT_EQ(DequantisationStep(0, 0.75f), 0.75f);
  EXPECT_EQ(DequantisationStep(-2, 1.0f), 0.25f);
  // The step is scaled by 2 to the first argument; 2^31 does not fit a signed 32-bit integer, so
  // this case rules out a plain int shift.
  EXPECT_EQ(DequantisationStep(31, 1.0f), 2147483648.0f);
}

TEST(CodeblockGather, Ordering) {
  EXPECT_TRUE(SortCodeblocksByWidth(0, 32, 32, 1 << 30));
  // The limit for this case is inclusive: 0x870000 still sorts by width, one more does not.
  EXPECT_TRUE(SortCodeblocksByWidth(2, 64, 64, 0x870000));
  EXPECT_FALSE(SortCodeblocksByWidth(2, 64, 64, 0x870001));
  EXPECT_FALSE(SortCodeblocksByWidth(1, 32, 32, 100));

  std::vector<CodeblockDeviceInfo> r(5);
  // zeroBitplanes numbers the records so that they can be told apart after sorting. By width, the
  // two records of width 8 come out as Mb 2 then 9, and the two of width 64 as Mb 1 then 3.
  const int width[] = {64, 8, 64, 8, 32}, mb[] = {3, 9, 1, 2, 5}, zbp[] = {0, 1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) {
    r[i].width = width[i];
    r[i].Mb = mb[i];
    r[i].zeroBitplanes = zbp[i];
  }
  std::vector<CodeblockDeviceInfo> byWidth = r;
  SortCodeblockDeviceInfos(byWidth.data(), 5, true);
  const int wantZbp[] = {3, 1, 4, 2, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(byWidth[i].zeroBitplanes, wantZbp[i]);
  SortCodeblockDeviceInfos(r.data(), 5, false);
  const int wantMb[] = {1, 2, 3, 5, 9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i].Mb, wantMb[i]);
}

}  // namespace

namespace {

struct GatherFixture {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096, 0xCD);
  GatherFixture() {
    for (int i = 0; i < 3000; ++i) stream.push_back(static_cast<uint8_t>(i * 7 + 1));
  }
};

TEST(CodeblockGather, LayersAreConcatenatedInOrder) {
  GatherFixture f;
  int32_t bytes[3] = {5, 0, 9};
  // The third layer lies before the first in the stream, so the result must follow layer order and
  // not stream order. The empty second layer adds nothing: 5 + 9 = 14 bytes, and the end bytes
  // follow at 16 + 14 = 30.
  const int64_t offsets[3] = {100, 0, 40};
  CodeblockDescriptor d{};
  int64_t position = 16;
  GatherCodeblockLayers(f.stream.data(), 3000, 3, bytes, offsets, 7, 1.0, d, f.buffer.data(), 4096, position);
  EXPECT_EQ(d.gatherOffset, 16);
  EXPECT_EQ(d.length, 14);
  EXPECT_EQ(d.passes, 7);
  EXPECT_EQ(position, 16 + 16);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.buffer[16 + i], f.stream[100 + i]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f.buffer[21 + i], f.stream[40 + i]);
  EXPECT_EQ(f.buffer[30], 0xFF);
  EXPECT_EQ(f.buffer[31], 0xFF);
}

TEST(CodeblockGather, HalfThePassesHalfTheBytes) {
  GatherFixture f;
  int32_t bytes[2] = {600, 400};
  const int64_t offsets[2] = {0, 1000};
  CodeblockDescriptor d{};
  int64_t position = 0;
  // All 1000 bytes are copied first, then the end bytes overwrite 500 and 501, and the piece
  // closes at 504. The copy needs more room than the piece keeps.
  GatherCodeblockLayers(f.stream.data(), 3000, 2, bytes, offsets, 37, 0.5, d, f.buffer.data(), 4096, position);
  EXPECT_EQ(d.length, 500);
  EXPECT_EQ(d.passes, 18);
  EXPECT_EQ(f.buffer[500], 0xFF);
  EXPECT_EQ(f.buffer[501], 0xFF);
  EXPECT_EQ(f.buffer[600], f.stream[1000]) << "gathered in full before truncation";
  EXPECT_EQ(position, 504);
}

TEST(CodeblockGather, LayersBeyondTheStreamShrinkTheCodeblock) {
  GatherFixture f;
  int32_t bytes[3] = {10, 50, 20};
  // The second layer has 3000 - 2980 = 20 bytes left and the third starts past the end. The
  // shortened counts are written back into bytes.
  const int64_t offsets[3] = {0, 2980, 3001};
  CodeblockDescriptor d{};
  int64_t position = 0;
  GatherCodeblockLayers(f.stream.data(), 3000, 3, bytes, offsets, 9, 1.0, d, f.buffer.data(), 4096, position);
  EXPECT_EQ(d.length, 30);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 20) << "clipped to what the stream holds";
  EXPECT_EQ(bytes[2], 0) << "skipped";
  EXPECT_EQ(f.buffer[30], 0xFF);
  EXPECT_EQ(position, 32);

  // A negative sum gathers nothing: an empty terminated piece.
  int32_t negative[1] = {-3};
  position = 64;
  GatherCodeblockLayers(f.stream.data(), 3000, 1, negative, offsets, 4, 1.0, d, f.buffer.data(), 4096, position);
  EXPECT_EQ(d.length, 0);
  EXPECT_EQ(d.gatherOffset, 64);
  EXPECT_EQ(f.buffer[64], 0xFF);
  EXPECT_EQ(f.buffer[65], 0xFF);
  EXPECT_EQ(position, 72);
}

TEST(CodeblockGather, NeverWritesPastTheBuffer) {
  GatherFixture f;
  int32_t bytes[1] = {2000};
  const int64_t offsets[1] = {0};
  // The four bytes beyond the stated capacity of 100 are guards. A length of 91 leaves 9 bytes,
  // enough for the two end bytes and up to seven of padding; here the piece closes at 96.
  std::vector<uint8_t> small(104, 0xCD);
  CodeblockDescriptor d{};
  int64_t position = 0;
  GatherCodeblockLayers(f.stream.data(), 3000, 1, bytes, offsets, 9, 1.0, d, small.data(), 100, position);
  EXPECT_LE(position, 100);
  EXPECT_EQ(d.length, 91);
  EXPECT_EQ(small[100], 0xCD);
  // Four bytes remain, but even an empty piece takes 8.
  position = 96;
  GatherCodeblockLayers(f.stream.data(), 3000, 1, bytes, offsets, 9, 1.0, d, small.data(), 100, position);
  EXPECT_EQ(position, 96) << "no room even for an empty piece";
  EXPECT_EQ(d.length, 0);
}

}  // namespace
