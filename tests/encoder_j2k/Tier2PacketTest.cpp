// Bit writer, tag tree and packet headers, decoded back by the readers of Tier2Reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Tier2Reference.h"
#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/PacketWriter.h"
#include "encoder_j2k/TagTree.h"

namespace {

std::vector<uint8_t> Bytes(const CodestreamBuffer& b) { return {b.Data(), b.Data() + b.Length()}; }

// Every byte that follows 0xFF inside the buffer has its most significant bit clear.
void ExpectStuffed(const CodestreamBuffer& b, int32_t end) {
  for (int32_t i = 0; i + 1 < end; ++i) {
    if (b.Data()[i] == 0xFF) {
      EXPECT_EQ(b.Data()[i + 1] & 0x80, 0) << "at " << i;
    }
  }
}

// One band's worth of records for a hand-built packet descriptor.
struct BandRecords {
  int cbx = 0, cby = 0;
  std::vector<Codeblock> codeblocks;
  std::vector<int32_t> zero, lblock;
  PacketBand Band() {
    PacketBand b{};
    b.codeblockCount = cbx * cby;
    b.cbx = cbx;
    b.cby = cby;
    b.codeblocks = codeblocks.data();
    b.zeroBitplanes = zero.data();
    b.lblocks = lblock.data();
    return b;
  }
};

BandRecords OneCodeblock(int passes, int length, int zero) {
  BandRecords r;
  r.cbx = r.cby = 1;
  Codeblock cb{};
  cb.passes = passes;
  cb.length = length;
  r.codeblocks = {cb};
  r.zero = {zero};
  r.lblock = {3};
  return r;
}

PacketInfo Packet(std::vector<BandRecords>& bands) {
  PacketInfo info{};
  info.resolution = bands.size() == 1 ? 0 : 1;
  info.bandCount = static_cast<int32_t>(bands.size());
  for (size_t b = 0; b < bands.size(); ++b) info.bands[b] = bands[b].Band();
  return info;
}

TEST(CodestreamBufferTest, PassesCodewordsHaveTheTableLengthsAndDecodeBack) {
  const struct {
    int passes, bits;
  } cases[] = {{1, 1}, {2, 2}, {3, 4}, {5, 4}, {6, 9}, {36, 9}, {37, 16}, {164, 16}};
  for (const auto& c : cases) {
    CodestreamBuffer b;
    b.WritePassesCodeword(c.passes);
    int stuffed = 0;  // each full 0xFF byte makes the writer skip one bit
    for (int32_t i = 0; i < b.Length(); ++i) stuffed += b.Data()[i] == 0xFF;
    EXPECT_EQ(b.Length() * 8 + b.BitCount() - stuffed, c.bits) << c.passes;
  }
  CodestreamBuffer b;
  for (int n = 1; n <= 164; ++n) b.WritePassesCodeword(n);
  b.WritePassesCodeword(0);  // writes nothing
  b.FlushBits();
  tier2ref::BitReader in(b.Data(), b.Length());
  for (int n = 1; n <= 164; ++n) ASSERT_EQ(in.Passes(), n);
  EXPECT_FALSE(in.overrun);
}

TEST(CodestreamBufferTest, BitStuffingAfterFFAndGrowth) {
  CodestreamBuffer b;
  b.WriteBits(0xFF, 8);  // a full 0xFF byte: the next byte only takes 7 bits
  EXPECT_EQ(b.BitCount(), 1);
  b.WriteBits(0x7F, 7);
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0xFF, 0x7F}));
  b.WriteBits(0xFF, 8);
  b.FlushBits();  // a header ending in 0xFF gets a 0x00 after it
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0xFF, 0x7F, 0xFF, 0x00}));

  b.Reset();
  EXPECT_EQ(b.Length(), 0);
  for (int i = 0; i < 1000; ++i) b.WriteByte(static_cast<uint8_t>(i));
  EXPECT_EQ(b.Capacity(), 1024);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.Data()[i], static_cast<uint8_t>(i));
  b.Reset();
  EXPECT_EQ(b.Capacity(), 1024);  // kept for the next image
  b.Write16(0x1234);
  b.Write32(static_cast<int32_t>(0xDEADBEEF));
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(TagTreeTest, NodeArraysGrowOnlyWhenNeeded) {
  TagTree t;
  EXPECT_EQ(t.NodeCount(), 1);
  t.Init(4, 2);
  EXPECT_EQ(t.NodeCount(), 11);  // 8 + 2 + 1
  TagTreeNode* array = t.Nodes();
  t.Init(2, 2);
  EXPECT_EQ(t.NodeCount(), 5);
  EXPECT_EQ(t.Nodes(), array);
  EXPECT_EQ(t.Capacity(), 11);
  t.Init(8, 8);
  EXPECT_EQ(t.NodeCount(), 85);
  EXPECT_EQ(t.Capacity(), 85);
  for (int i = 0; i < t.NodeCount(); ++i) {
    EXPECT_EQ(t.Nodes()[i].value, kTagTreeUnset);
    EXPECT_EQ(t.Nodes()[i].parent == nullptr, i == 84);
  }
  EXPECT_EQ(t.Nodes()[27].parent, &t.Nodes()[64 + 5]);  // leaf (3, 3) -> node (1, 1) of level 1
  EXPECT_EQ(t.Nodes()[69].parent, &t.Nodes()[80]);      // -> node (0, 0) of level 2
}

// Seeded leaf values on many shapes, coded leaf by leaf with the inclusion threshold and
// with the full value, decode back through the reference decoder.
TEST(TagTreeTest, SeededValuesDecodeBack) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int w = 1 + static_cast<int>(rng() % 9), h = 1 + static_cast<int>(rng() % 9);
    std::vector<int> values(w * h);
    for (int& v : values) v = static_cast<int>(rng() % (round % 2 ? 3 : 20));
    TagTree inclusion, full;
    inclusion.Init(w, h);
    full.Init(w, h);
    for (int j = 0; j < w * h; ++j) {
      if (values[j] == 0) inclusion.SetValue(j, 0);
      full.SetValue(j, values[j]);
    }
    CodestreamBuffer b;
    for (int j = 0; j < w * h; ++j) {
      inclusion.Encode(b, j, 1);
      full.Encode(b, j, kTagTreeUnset);
    }
    b.FlushBits();
    tier2ref::BitReader in(b.Data(), b.Length());
    tier2ref::TagTreeDecoder di(w, h), df(w, h);
    for (int j = 0; j < w * h; ++j) {
      ASSERT_EQ(di.Decode(in, j, 1), values[j] == 0 ? 0 : 1) << w << "x" << h << " leaf " << j;
      int t = 1;
      while (df.Decode(in, j, t) >= t) ++t;
      ASSERT_EQ(t - 1, values[j]) << w << "x" << h << " leaf " << j;
    }
    EXPECT_FALSE(in.overrun);
    ExpectStuffed(b, b.Length());
  }
}

TEST(PacketHeaderTest, BitPatterns) {
  const struct {
    const char* name;
    int passes, length, zero;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // 1 packet, 1 included, 001 zero planes, 0 one pass, 0 no Lblock step, 001 length.
      {"one pass, length 1", 1, 1, 2, {0xC8, 0x40, 0xFF, 0x92}},
      // 1, 1, 1 (zero planes 0), 0, 10 (Lblock + 1), 1000: 1110 1010 00 -> E A 0.
      {"length 8 needs an Lblock step", 1, 8, 0, {0xEA, 0x00, 0xFF, 0x92}},
      // 1, 0 (not included), padding.
      {"no passes", 0, 0, 5, {0x80, 0xFF, 0x92}},
      // 1, 1, 1, 10 (2 passes), 0, 1111 (Lblock 3 + floor(log2 2) = 4 bits): 1111 0011 11.
      {"two passes, four length bits", 2, 15, 0, {0xF3, 0xC0, 0xFF, 0x92}},
  };
  for (const auto& c : cases) {
    std::vector<BandRecords> bands{OneCodeblock(c.passes, c.length, c.zero)};
    CodestreamBuffer b;
    EncodePacketHeader(b, Packet(bands));
    EXPECT_EQ(Bytes(b), c.bytes) << c.name;
  }
}

TEST(PacketHeaderTest, PacketWithoutContributionAndEmptyBandsIsStillWritten) {
  BandRecords a;  // 2 x 2, nothing coded
  a.cbx = a.cby = 2;
  a.codeblocks.assign(4, Codeblock{});
  a.zero.assign(4, 7);
  a.lblock.assign(4, 3);
  BandRecords empty;  // band without code-blocks: writes nothing
  std::vector<BandRecords> bands{empty, a, empty};
  CodestreamBuffer b;
  EncodePacketHeader(b, Packet(bands));
  // 1, then the root of the inclusion tree says "not yet" once: the other leaves cost nothing.
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0x80, 0xFF, 0x92}));
}

// Seeded bands of seeded records: the reference reader recovers inclusion, zero bit-planes,
// passes and lengths (lengths up to 2^17 force long Lblock increments), every byte after
// 0xFF has a clear top bit, and the EPH follows the header; the body holds the included
// code-blocks' bytes in order.
TEST(PacketHeaderTest, SeededPacketsDecodeBack) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 150; ++round) {
    std::vector<BandRecords> bands(round % 4 == 0 ? 1 : 3);
    std::vector<uint8_t> gathered(5);  // room for the tile's gathered offset below
    std::vector<size_t> at;
    for (BandRecords& r : bands) {
      r.cbx = static_cast<int>(rng() % 7);  // 0 gives an empty band
      r.cby = 1 + static_cast<int>(rng() % 6);
      const int n = r.cbx * r.cby;
      for (int j = 0; j < n; ++j) {
        Codeblock cb{};
        if (rng() % 3) {
          cb.passes = 1 + static_cast<int>(rng() % 91);
          const int bits = 1 + static_cast<int>(rng() % (round % 5 == 0 ? 17 : 9));
          cb.length = static_cast<int>((1u << (bits - 1)) + rng() % (1u << (bits - 1)));
          at.push_back(gathered.size());
          gathered.push_back(0xAA);  // the MQ coder's leading byte, not part of the codeword
          for (int k = 0; k < cb.length; ++k) gathered.push_back(static_cast<uint8_t>(rng()));
        }
        r.codeblocks.push_back(cb);
        r.zero.push_back(static_cast<int32_t>(rng() % (round % 3 == 0 ? 2 : 30)));
        r.lblock.push_back(3);
      }
    }
    EncoderTile tile{};
    tile.gatheredOffset = 5;
    size_t next = 0;
    for (BandRecords& r : bands) {
      for (Codeblock& cb : r.codeblocks) {
        if (cb.passes > 0) cb.gathered = gathered.data() + at[next++] - tile.gatheredOffset;
      }
    }
    PacketInfo info = Packet(bands);
    CodestreamBuffer b;
    EncodePacketHeader(b, info);
    const int32_t headerEnd = b.Length();
    WritePacketBody(tile, b, info);

    tier2ref::BitReader in(b.Data(), headerEnd);
    ASSERT_EQ(in.Bit(), 1);
    std::vector<uint8_t> body;
    for (BandRecords& r : bands) {
      if (r.cbx == 0) continue;
      const auto decoded = tier2ref::DecodeBand(in, r.cbx, r.cby);
      for (size_t j = 0; j < decoded.size(); ++j) {
        const Codeblock& cb = r.codeblocks[j];
        ASSERT_EQ(decoded[j].included, cb.passes > 0) << round;
        if (!decoded[j].included) continue;
        EXPECT_EQ(decoded[j].zeroBitplanes, r.zero[j]);
        EXPECT_EQ(decoded[j].passes, cb.passes);
        EXPECT_EQ(decoded[j].length, cb.length);
        body.insert(body.end(), cb.gathered + tile.gatheredOffset + 1,
                    cb.gathered + tile.gatheredOffset + 1 + cb.length);
      }
    }
    in.AlignToByte();
    ASSERT_FALSE(in.overrun);
    ASSERT_EQ(in.Position() + 2, static_cast<size_t>(headerEnd)) << round;
    EXPECT_EQ(b.Data()[headerEnd - 2], 0xFF);
    EXPECT_EQ(b.Data()[headerEnd - 1], 0x92);
    ExpectStuffed(b, headerEnd - 2);
    EXPECT_EQ(std::vector<uint8_t>(b.Data() + headerEnd, b.Data() + b.Length()), body);
  }
}

}  // namespace
