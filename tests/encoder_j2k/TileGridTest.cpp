// Tile grid: order, sizes, byte budgets, source offsets, tile-component geometry and the
// limits of what a codestream can index.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/vexaException.h"
#include "encoder_j2k/TileGrid.h"

namespace {

vexaStatus_t StatusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vexaException& e) {
    return e.GetStatus();
  }
  return VEXA_OK;
}

TEST(TileGridTest, OrderSizesAndBudgets) {
  TileGrid g;
  g.Init(VEXA_RGB8, 8, 1000, 700, 512, 512);
  EXPECT_EQ(g.tileCount, 4);
  EXPECT_EQ(g.components, 3);
  g.source = reinterpret_cast<void*>(0x10000);
  g.ComputeTiles(VEXA_RGB8, 100000);
  const int32_t expect[4][5] = {{0, 0, 512, 512, 37449}, {512, 0, 488, 512, 35694}, {0, 512, 512, 188, 13751},
                                {512, 512, 488, 188, 13106}};
  for (int i = 0; i < 4; ++i) {
    const EncoderTile& t = g.tiles[i];
    EXPECT_EQ(t.index, i);
    EXPECT_EQ(t.x0, expect[i][0]);
    EXPECT_EQ(t.y0, expect[i][1]);
    EXPECT_EQ(t.width, expect[i][2]);
    EXPECT_EQ(t.height, expect[i][3]);
    EXPECT_EQ(t.byteBudget, expect[i][4]);
    EXPECT_EQ(t.componentWidths[0], t.width);
    EXPECT_EQ(t.componentHeights[2], t.height);
  }
  // Interleaved 8-bit data: components x x0 + y0 x pitch (pitch = round4(3 x 1000)).
  EXPECT_EQ(static_cast<uint8_t*>(g.tiles[3].data) - static_cast<uint8_t*>(g.source), 3 * 512 + 512 * 3000);
  // 16-bit planes: an offset into plane 0.
  TileGrid p;
  p.Init(VEXA_RGB16_PLANAR, 16, 1000, 700, 512, 512);
  p.source = reinterpret_cast<void*>(0x10000);
  p.ComputeTiles(VEXA_RGB16_PLANAR, 0);
  EXPECT_EQ(static_cast<uint8_t*>(p.tiles[3].data) - static_cast<uint8_t*>(p.source), (512 + 512 * 1000) * 2);
  EXPECT_EQ(p.tiles[3].byteBudget, 0);
}

// Subsampled tile-components follow T.800 B.3: [ceil(x0 / dx), ceil((x0 + w) / dx)).
TEST(TileGridTest, SubsampledComponentGeometry) {
  TileGrid g;
  g.XRsiz = {1, 2, 3};
  g.YRsiz = {1, 2, 1};
  g.Init(VEXA_RGB8, 8, 13, 11, 5, 5);
  g.ComputeTiles(VEXA_RGB8, 0);
  ASSERT_EQ(g.tileCount, 9);
  const EncoderTile& t0 = g.tiles[0];  // x 0..5, y 0..5
  EXPECT_EQ(t0.componentWidths[1], 3);
  EXPECT_EQ(t0.componentHeights[1], 3);
  EXPECT_EQ(t0.componentWidths[2], 2);
  const EncoderTile& t4 = g.tiles[4];  // x 5..10, y 5..10
  EXPECT_EQ(t4.componentX0[1], 3);
  EXPECT_EQ(t4.componentWidths[1], 2);   // ceil(10/2) - ceil(5/2)
  EXPECT_EQ(t4.componentY0[1], 3);
  EXPECT_EQ(t4.componentX0[2], 2);
  EXPECT_EQ(t4.componentWidths[2], 2);   // ceil(10/3) - ceil(5/3)
  const EncoderTile& t8 = g.tiles[8];    // x 10..13, y 10..11
  EXPECT_EQ(t8.componentWidths[1], 2);   // ceil(13/2) - ceil(10/2)
  EXPECT_EQ(t8.componentHeights[1], 1);  // ceil(11/2) - ceil(10/2)
  // Summed over a row of tiles the widths make the component's width.
  EXPECT_EQ(g.tiles[0].componentWidths[1] + g.tiles[1].componentWidths[1] + g.tiles[2].componentWidths[1], 7);
}

// What the JP2 colour box may declare: sYCC only for YCbCr data.
TEST(TileGridTest, CodesYCbCrOnlyForYCbCrData) {
  struct {
    int32_t components;
    uint8_t subsampled, noMCT, yuv;
    bool ycbcr;
  } const cases[] = {{3, 1, 0, 0, true},  {3, 1, 1, 0, false}, {3, 1, 1, 1, true},
                     {3, 0, 0, 0, false}, {1, 1, 0, 0, false}};
  for (const auto& c : cases) {
    TileGrid g;
    g.components = c.components;
    g.subsampled = c.subsampled;
    g.noMCT = c.noMCT;
    g.yuvSource = c.yuv;
    EXPECT_EQ(g.CodesYCbCr(), c.ycbcr) << c.components << int(c.subsampled) << int(c.noMCT) << int(c.yuv);
  }
}

TEST(TileGridTest, ComponentArraysAreReused) {
  TileGrid g;
  g.Init(VEXA_RGB8, 8, 64, 64, 16, 16);
  g.ComputeTiles(VEXA_RGB8, 0);
  int32_t* w = g.tiles[5].componentWidths;
  g.width = 40;
  g.ComputeTiles(VEXA_RGB8, 0);
  EXPECT_EQ(g.tiles[5].componentWidths, w);
  EXPECT_EQ(g.tileCount, 12);
  // Grids move (slots live in a vector) without invalidating the tiles' arrays.
  std::vector<TileGrid> slots;
  slots.push_back(std::move(g));
  slots.emplace_back();
  EXPECT_EQ(slots[0].tiles[5].componentWidths, w);
  EXPECT_EQ(slots[0].tiles[5].componentWidths[0], 8);  // x 32..40
  EXPECT_EQ(g.tiles, nullptr);
}

TEST(TileGridTest, RefusesWhatACodestreamCannotCarry) {
  TileGrid g;
  // 256 x 256 tiles of 1 x 1: 65536 tiles, one more than Isot can index.
  g.Init(VEXA_I8, 8, 256, 256, 1, 1);
  EXPECT_EQ(StatusOf([&] { g.ComputeTiles(VEXA_I8, 0); }), VEXA_INVALID_VALUE);
  g.height = 255;  // 65280 tiles fit
  EXPECT_EQ(StatusOf([&] { g.ComputeTiles(VEXA_I8, 0); }), VEXA_OK);

  // A tile-component crossing a multiple of 2^15 would need a second precinct.
  TileGrid wide;
  wide.Init(VEXA_I8, 8, 40000, 8, 40000, 8);
  EXPECT_EQ(StatusOf([&] { wide.ComputeTiles(VEXA_I8, 0); }), VEXA_INVALID_SIZE);
  TileGrid split;
  split.Init(VEXA_I8, 8, 40000, 8, 32768, 8);
  EXPECT_EQ(StatusOf([&] { split.ComputeTiles(VEXA_I8, 0); }), VEXA_OK);
  TileGrid offset;
  offset.Init(VEXA_I8, 8, 40000, 8, 20000, 8);  // second tile spans 20000..40000
  EXPECT_EQ(StatusOf([&] { offset.ComputeTiles(VEXA_I8, 0); }), VEXA_INVALID_SIZE);
  // Subsampled by 2, a 40000-wide component is 20000 wide on its grid: fine.
  TileGrid sub;
  sub.XRsiz = {2};
  sub.YRsiz = {1};
  sub.Init(VEXA_I8, 8, 40000, 8, 40000, 8);
  EXPECT_EQ(StatusOf([&] { sub.ComputeTiles(VEXA_I8, 0); }), VEXA_OK);
  EXPECT_EQ(StatusOf([&] { TileGrid z; z.Init(VEXA_I8, 8, 0, 8, 8, 8); }), VEXA_INVALID_VALUE);
}

}  // namespace
