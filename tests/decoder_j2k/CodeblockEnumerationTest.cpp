/*
 * Builds a band tree split once and a hand-filled table of packet records, then checks which
 * code-blocks are listed, in what order, and where their bytes land in the gather buffer. Each
 * record has two layers from distant places in the codestream, so the gathered bytes show whether
 * the layers were joined. Two of the tests change one value of the shared fixture, the highest
 * resolution or the layer count, before they call in. The enumeration advances the caller's count
 * and position, which start at zero.
 */
#include "decoder_j2k/CodeblockEnumeration.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/Subband.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace {

// A one-tile reader whose single component has a 20 x 12 tile-component split once, with
// 8 x 8 code-blocks, and every code-block's packet decoder record filled by hand.
struct CodeblockEnumeration : testing::Test {
  std::vector<uint8_t> codestream;
  CodestreamInfo image{nullptr};
  BitStreamTileReader reader;
  Subband root;
  // 0xCD marks bytes not yet written; none of the codestream bytes the records point at has this
  // value.
  std::vector<uint8_t> gather = std::vector<uint8_t>(4096, 0xCD);

  void SetUp() override {
    for (int i = 0; i < 500; ++i) codestream.push_back(static_cast<uint8_t>(i));
    auto tile = std::make_unique<TileInfo>();
    tile->layers = 2;
    image.tiles.push_back(std::move(tile));
    image.tilesX = 1;
    reader.image = &image;
    reader.stream = new UnmanagedMemoryStream(codestream.data(), static_cast<int64_t>(codestream.size()));
    reader.highestResolution = 1;
    root.width = 20;
    root.height = 12;
    root.resolution = 1;
    Subband* ll = root.Split();
    for (Subband* b : {ll, root.HL, root.LH, root.HH}) {
      b->codeblockWidth = 8;
      b->codeblockHeight = 8;
    }
    // [resolution][band][row][column]: resolution 0 has LL, resolution 1 HL, LH, HH.
    reader.codeblockTables.resize(1);
    CodeblockInfoTable& t = reader.codeblockTables[0];
    t.resize(2);
    t[0].resize(1);
    // Bands 1 to 3 are used as indices here, so entry 0 of resolution 1 stays empty.
    t[1].resize(4);
    int next = 0;
    for (auto [r, b, band] : {std::tuple{0, 0, ll}, std::tuple{1, 1, root.HL}, std::tuple{1, 2, root.LH},
                              std::tuple{1, 3, root.HH}}) {
      const auto n = band->GetCodeblocksNumber();
      t[r][b].assign(n.second, std::vector<CodeblockInfo>(n.first));
      for (auto& rowInfos : t[r][b]) {
        for (CodeblockInfo& u : rowInfos) {
          u.included = 1;
          u.zeroBitplanes = next % 5;
          u.width = 3;
          u.height = 2;
          u.layers = 2;
          // Record n takes 4 + n bytes from offset 10 n, then one byte from 400 + n: record 3 has
          // 7 bytes from 30 and 1 from 403, 8 in all.
          u.bytes[0] = 4 + next;
          u.offset[0] = 10 * next;
          u.layerPasses[0] = 2;
          u.bytes[1] = 1;
          u.offset[1] = 400 + next;
          u.layerPasses[1] = 1;
          ++next;
        }
      }
    }
    // This is record 6, the first HH code-block. Its byte counts stay nonzero, so only the flag
    // can keep it from being gathered.
    t[1][3][0][0].included = 0;
  }
  void TearDown() override { root.DeleteChildren(); }
};

TEST_F(CodeblockEnumeration, FollowsThePackedBufferOrderAndGathersEveryLayer) {
  std::vector<CodeblockDescriptor> d(16);
  int32_t count = 0;
  int64_t position = 0;
  EnumerateCodeblocks(reader, 1, 7, 0, &root, d.data(), count, gather.data(), position, 1.0);
  // LL 10 x 6 and each of HL 10 x 6, LH 10 x 6, HH 10 x 6: 2 x 1 code-blocks each.
  ASSERT_EQ(count, 8);
  const Subband* bands[] = {root.LL, root.LL, root.HL, root.HL, root.LH, root.LH, root.HH, root.HH};
  int64_t expectedOffset = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d[i].band, bands[i]);
    EXPECT_EQ(d[i].tileIndex, 7);
    EXPECT_EQ(d[i].column, i % 2);
    EXPECT_EQ(d[i].row, 0);
    if (i == 6) {  // not included: nothing gathered
      EXPECT_EQ(d[i].length, 0);
      EXPECT_EQ(d[i].width, 0);
      continue;
    }
    EXPECT_EQ(d[i].gatherOffset, expectedOffset);
    EXPECT_EQ(d[i].length, 4 + i + 1);
    EXPECT_EQ(d[i].passes, 3);
    EXPECT_EQ(d[i].width, 3);
    EXPECT_EQ(gather[expectedOffset], codestream[10 * i]);
    EXPECT_EQ(gather[expectedOffset + 4 + i], codestream[400 + i]) << "second layer follows the first";
    EXPECT_EQ(gather[expectedOffset + d[i].length], 0xFF);
    // Two end bytes and padding to a multiple of 8: 5 bytes take (5 + 9) / 8 * 8 = 8, but 7 bytes
    // take 16. The code-block left out takes no room, so position ends at 96.
    expectedOffset += (d[i].length + 9) / 8 * 8;
  }
  EXPECT_EQ(position, expectedOffset);
}

TEST_F(CodeblockEnumeration, SkipsResolutionsAboveTheHighestDecoded) {
  reader.highestResolution = 0;
  std::vector<CodeblockDescriptor> d(16);
  int32_t count = 0;
  int64_t position = 0;
  // The factor 0.5 rounds down: 3 passes become 1, and 4 + 1 bytes become 2.
  EnumerateCodeblocks(reader, 1, 0, 0, &root, d.data(), count, gather.data(), position, 0.5);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(d[0].band, root.LL);
  EXPECT_EQ(d[0].passes, 1);
  EXPECT_EQ(d[0].length, 2);
}

TEST_F(CodeblockEnumeration, TileWithoutLayersIsRefused) {
  // The records still say 2 layers, so the throw comes from the tile's own count.
  image.tiles[0]->layers = 0;
  int64_t position = 0;
  CodeblockDescriptor d{};
  EXPECT_THROW(ReadCodeblock(reader, 0, 0, 0, root.LL, &d, gather.data(), position, 1.0), Tier2Exception);
}

}  // namespace
