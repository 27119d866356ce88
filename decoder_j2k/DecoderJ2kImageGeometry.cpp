/*
 * Works out from the parsed headers how much memory decoding an image takes and which rectangle of
 * each tile lands where in the output. PlanImage goes over the tiles, bounds their code-blocks and
 * gathered bytes, and picks the component whose grid the output follows. ListTileParts and
 * GetReducedImageSize take that plan, so it must be made first; sharing its reference component
 * keeps tile positions and image size on the same grid. Code-block figures are upper bounds, not
 * exact counts. Nothing is kept between calls.
 */
#include "decoder_j2k/DecoderJ2kImageGeometry.h"

#include <algorithm>

#include "decoder_j2k/BitStreamReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/Subband.h"

namespace {

// Sizes that are not powers of two round down, which can only raise the code-block bound.
int32_t Log2Size(int32_t v) { return v > 0 ? FloorLog2Int(v) : 0; }

// Code-blocks a band of w x h can meet with code-blocks of 2^xcb x 2^ycb.
uint64_t BandBound(int64_t w, int64_t h, int32_t xcb, int32_t ycb) {
  // Without this test the extra one added below would count a code-block for an empty band.
  if (w <= 0 || h <= 0) return 0;
  // The extra one covers a band that starts off the code-block grid: columns 60 to 159 are 100
  // wide, and ceil(100 / 64) is 2, yet they meet three 64-wide code-blocks.
  const uint64_t across = static_cast<uint64_t>(CeilShift(w, xcb)) + 1;
  const uint64_t down = static_cast<uint64_t>(CeilShift(h, ycb)) + 1;
  return across * down;
}

}  // namespace

int32_t GetOutputChannels(vexaSurfaceFormat_t format) {
  // The range tests depend on the order of the enum's values. A format outside them yields 0.
  if (format >= VEXA_I8 && format <= VEXA_I16) return 1;
  if (format == VEXA_BGRX8) return 4;
  if ((format >= VEXA_RGB8 && format <= VEXA_RGB16) || (format >= VEXA_CRCBY && format <= VEXA_RGB16_PLANAR)) return 3;
  return 0;
}

// Adds up the bands of each resolution. For 1024 x 1024, one level and 64 x 64 code-blocks, each
// band is 512 x 512 and bounded by 9 * 9 = 81, so the total is 81 + 3 * 81 = 324. Precinct arrays,
// if given, need levels + 1 entries; null means the largest precinct, 2^15.
uint64_t BoundTileComponentCodeblocks(int64_t w, int64_t h, int32_t levels, int32_t codeblockWidth,
                                      int32_t codeblockHeight, const int32_t* precinctWidths,
                                      const int32_t* precinctHeights) {
  uint64_t total = 0;
  const int32_t L = std::clamp(levels, 0, 32);
  const int32_t xcb = Log2Size(codeblockWidth), ycb = Log2Size(codeblockHeight);
  for (int32_t r = 0; r <= L; ++r) {
    // Precincts may make the code-blocks of a resolution smaller (T.800 B.7).
    const int32_t ppx = precinctWidths ? Log2Size(precinctWidths[r]) : 15;
    const int32_t ppy = precinctHeights ? Log2Size(precinctHeights[r]) : 15;
    const int32_t d = r > 0 ? 1 : 0;
    // Above resolution 0 a precinct covers half its size in each band, hence the subtraction: a
    // precinct width of 64 limits code-blocks there to 32.
    const int32_t bx = std::max(0, std::min(xcb, ppx - d)), by = std::max(0, std::min(ycb, ppy - d));
    // Resolutions 0 and 1 share the deepest level: with L = 5 the depths run 5, 5, 4, 3, 2, 1.
    const int32_t depth = r == 0 ? L : L - r + 1;
    const uint64_t one = BandBound(CeilShift(w, depth), CeilShift(h, depth), bx, by);
    total += r == 0 ? one : 3 * one;
  }
  return total;
}

uint64_t BoundTileCodeblocks(const CodestreamInfo& image, int32_t t) {
  uint64_t total = 0;
  for (int32_t c = 0; c < image.componentCount; ++c) {
    if (image.componentMask[c]) continue;
    const TileComponentInfo& tc = image.TileComponent(t, c);
    const int32_t L = std::clamp(tc.levels, 0, 32);
    // Room for resolutions 0 to 32, matching the clamp on the levels.
    int32_t pw[33], ph[33];
    for (int32_t r = 0; r <= L; ++r) {
      pw[r] = image.GetPrecinctWidth(t, c, r);
      ph[r] = image.GetPrecinctHeight(t, c, r);
    }
    total += BoundTileComponentCodeblocks(tc.x1 - tc.x0, tc.y1 - tc.y0, L,
                                          tc.codeblockSize.size() > 0 ? tc.codeblockSize[0] : 64,
                                          tc.codeblockSize.size() > 1 ? tc.codeblockSize[1] : 64, pw, ph);
  }
  return total;
}

DecoderImagePlan PlanImage(const CodestreamInfo& image, const BitStreamReader& index, int32_t channels) {
  DecoderImagePlan plan;
  plan.minLevels = std::clamp(image.GetMinDecompositionLevels(), 0, 32);
  int32_t smallest = INT32_MAX;
  for (int32_t c = 0; c < image.componentCount && c < std::max(channels, 1); ++c) {
    // The strict comparison keeps the first component on a tie, so horizontal subsampling of 1, 2,
    // 2 selects component 0.
    if (image.components[c]->subsamplingX < smallest) {
      smallest = image.components[c]->subsamplingX;
      plan.referenceComponent = c;
    }
  }
  plan.tileGatherBytes.assign(static_cast<size_t>(std::max(image.tileCount, 0)), 0);
  for (int32_t t = 0; t < image.tileCount; ++t) {
    for (int32_t c = 0; c < image.componentCount; ++c) {
      if (image.componentMask[c]) continue;
      const TileComponentInfo& tc = image.TileComponent(t, c);
      // Width and height are maximised separately, so the plane can be larger than any single tile
      // component.
      plan.planeWidth = std::max<uint32_t>(plan.planeWidth, static_cast<uint32_t>(std::max<int64_t>(tc.x1 - tc.x0, 0)));
      plan.planeHeight = std::max<uint32_t>(plan.planeHeight, static_cast<uint32_t>(std::max<int64_t>(tc.y1 - tc.y0, 0)));
      if (tc.codeblockSize.size() == 2) {
        plan.maxCodeblockWidth = std::max(plan.maxCodeblockWidth, tc.codeblockSize[0]);
        plan.maxCodeblockHeight = std::max(plan.maxCodeblockHeight, tc.codeblockSize[1]);
      }
    }
    const uint64_t bound = BoundTileCodeblocks(image, t);
    plan.codeblocksPerTile = std::max(plan.codeblocksPerTile, bound);
    uint64_t bytes = 0;
    // A tile without indexed tile-parts counts as zero bytes, and negative lengths count as zero.
    if (static_cast<size_t>(t) < index.tilePartLengths.size()) {
      for (int64_t l : index.tilePartLengths[t]) bytes += static_cast<uint64_t>(std::max<int64_t>(l, 0));
    }
    // Each piece adds at most its FF FF terminator and 7 bytes of padding.
    const uint64_t region = (bytes + 9 * bound + 8 + 7) / 8 * 8;
    // Regions are multiples of 8, so they stay aligned when laid end to end. With 1000 bytes and
    // 10 code-blocks, 1000 + 90 + 15 = 1105 rounds down to 1104. Unlike the maxima above,
    // gatherBytes is a sum over the tiles.
    plan.tileGatherBytes[t] = region;
    plan.gatherBytes += region;
  }
  return plan;
}

std::vector<DecoderTilePart> ListTileParts(const CodestreamInfo& image, const DecoderImagePlan& plan,
                                           int32_t reduction, uint32_t wx, uint32_t wy, uint32_t ww, uint32_t wh) {
  std::vector<DecoderTilePart> parts;
  const int32_t k = plan.referenceComponent;
  if (k >= image.componentCount) return parts;
  const ComponentInfo& comp = *image.components[k];
  const int64_t dx = std::max(comp.subsamplingX, 1), dy = std::max(comp.subsamplingY, 1);
  const int64_t originX = CeilShift((image.imageOffsetX + dx - 1) / dx, reduction);
  const int64_t originY = CeilShift((image.imageOffsetY + dy - 1) / dy, reduction);
  for (int32_t t = 0; t < image.tileCount; ++t) {
    const TileComponentInfo& tc = image.TileComponent(t, k);
    const int64_t x = CeilShift(tc.x0, reduction) - originX, y = CeilShift(tc.y0, reduction) - originY;
    // Subtracting rounded edges makes neighbouring tiles meet exactly: at reduction 1, tiles 0 to
    // 5 and 5 to 10 become 3 and 2 wide, 5 in total.
    const int64_t w = CeilShift(tc.x1, reduction) - CeilShift(tc.x0, reduction);
    const int64_t h = CeilShift(tc.y1, reduction) - CeilShift(tc.y0, reduction);
    int64_t left = x, right = x + w, top = y, bottom = y + h;
    if (ww != 0 && wh != 0) {
      left = std::max<int64_t>(left, wx);
      right = std::min<int64_t>(right, int64_t{wx} + ww);
      top = std::max<int64_t>(top, wy);
      bottom = std::min<int64_t>(bottom, int64_t{wy} + wh);
    }
    // Tiles outside the window are left out, so a list position is not a tile number; part.tile
    // keeps that.
    if (right - left < 1 || bottom - top < 1) continue;
    DecoderTilePart part;
    part.tile = t;
    // The offset is inside the tile, the destination inside the window. A tile spanning 64 to 192
    // with a window from 100 to 300 gives x0 = 36, width = 92 and destinationX = 0.
    part.x0 = static_cast<int32_t>(left - x);
    part.y0 = static_cast<int32_t>(top - y);
    part.width = static_cast<int32_t>(right - left);
    part.height = static_cast<int32_t>(bottom - top);
    part.destinationX = ww != 0 ? left - wx : left;
    part.destinationY = wh != 0 ? top - wy : top;
    parts.push_back(part);
  }
  return parts;
}

void GetReducedImageSize(const CodestreamInfo& image, const DecoderImagePlan& plan, int32_t reduction,
                         uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  const int32_t k = plan.referenceComponent;
  if (k >= image.componentCount) return;
  const ComponentInfo& comp = *image.components[k];
  const int64_t dx = std::max(comp.subsamplingX, 1), dy = std::max(comp.subsamplingY, 1);
  const int64_t x0 = (image.imageOffsetX + dx - 1) / dx, y0 = (image.imageOffsetY + dy - 1) / dy;
  // The right edge includes the image offset and is summed in 64 bits. With offset 1, width 10,
  // subsampling 2 and reduction 1, the edges 1 and 6 become 1 and 3, so the result is 2 wide.
  const int64_t x1 = (int64_t{image.imageOffsetX} + image.width + dx - 1) / dx;
  const int64_t y1 = (int64_t{image.imageOffsetY} + image.height + dy - 1) / dy;
  *width = static_cast<uint32_t>(std::max<int64_t>(CeilShift(x1, reduction) - CeilShift(x0, reduction), 0));
  *height = static_cast<uint32_t>(std::max<int64_t>(CeilShift(y1, reduction) - CeilShift(y0, reduction), 0));
}
