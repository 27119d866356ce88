/*
 * Splits an image into a row-by-row grid of tiles and gives each one its size, byte budget, source
 * address and per-component geometry. Init must run first: it records the sizes, makes room for
 * the tile records and points each record into one shared component array. ComputeTiles then
 * checks the whole grid and fills the records from the current public fields, so the source
 * pointer and subsampling factors have to be set before it. The grid owns both the records and
 * that array, and a move hands them over together.
 */
#include "encoder_j2k/TileGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/vexaException.h"

namespace {

// Rounds up for non-negative a and positive b: 1080 rows in tiles of 512 give (1080 + 511) / 512 =
// 3.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

TileGrid::~TileGrid() { delete[] tiles; }

// The default member initialisers have already set tiles to null, so the delete[] in the
// assignment is harmless here.
TileGrid::TileGrid(TileGrid&& other) noexcept { *this = std::move(other); }

TileGrid& TileGrid::operator=(TileGrid&& other) noexcept {
  if (this == &other) return *this;
  delete[] tiles;
  components = other.components;
  bitDepth = other.bitDepth;
  width = other.width;
  height = other.height;
  source = other.source;
  tiles = std::exchange(other.tiles, nullptr);
  tileWidth = other.tileWidth;
  tileHeight = other.tileHeight;
  // With capacity at 0 as well as a null array, a later Init on the moved-from grid allocates
  // afresh instead of using records it no longer owns.
  capacity = std::exchange(other.capacity, 0);
  tileCount = std::exchange(other.tileCount, 0);
  codeblockWidthExponent = other.codeblockWidthExponent;
  codeblockHeightExponent = other.codeblockHeightExponent;
  subsampled = other.subsampled;
  noMCT = other.noMCT;
  yuvSource = other.yuvSource;
  XRsiz = std::move(other.XRsiz);
  YRsiz = std::move(other.YRsiz);
  sourcePlaneStride = other.sourcePlaneStride;
  componentStorage_ = std::move(other.componentStorage_);
  return *this;
}

void TileGrid::Init(vexaSurfaceFormat_t format, int32_t bitDepth_, int32_t width_, int32_t height_,
                    int32_t tileWidth_, int32_t tileHeight_) {
  if (width_ <= 0 || height_ <= 0 || tileWidth_ <= 0 || tileHeight_ <= 0) {
    throw vexaException(VEXA_INVALID_VALUE, "TileGrid", __LINE__);
  }
  width = width_;
  height = height_;
  tileWidth = tileWidth_;
  tileHeight = tileHeight_;
  bitDepth = bitDepth_;
  components = static_cast<int32_t>(GetSurfaceChannels(format));
  // Only grows the vectors, so factors set before Init survive and new components start
  // unsubsampled.
  if (XRsiz.size() < static_cast<size_t>(components)) XRsiz.resize(components, 1);
  if (YRsiz.size() < static_cast<size_t>(components)) YRsiz.resize(components, 1);

  const int64_t count = CeilDiv(height, tileHeight) * CeilDiv(width, tileWidth);
  // More than kMaxTileCount tiles cannot be coded (ComputeTiles refuses them), so the
  // array never needs more records than that.
  const int32_t records = static_cast<int32_t>(count < kMaxTileCount ? count : kMaxTileCount);
  // A smaller image reuses the array, whose records keep their earlier contents until ComputeTiles
  // rewrites them.
  if (records > capacity) {
    delete[] tiles;
    tiles = new EncoderTile[records]{};
    capacity = records;
  }
  tileCount = records;
  BindComponentArrays();
  tiles[0].data = nullptr;
}

void TileGrid::BindComponentArrays() {
  // Widths, heights, x origins and y origins follow one another, each holding per entries. With
  // capacity 12 and 3 components, per is 36, and tile 2 finds them at 6, 42, 78 and 114.
  const size_t per = static_cast<size_t>(capacity) * static_cast<size_t>(components);
  if (componentStorage_.size() != 4 * per) componentStorage_.assign(4 * per, 0);
  // Rebinds the full capacity each time, because assign may move the storage and a new component
  // count changes the stride.
  for (int32_t t = 0; t < capacity; ++t) {
    int32_t* base = componentStorage_.data() + static_cast<size_t>(t) * components;
    tiles[t].componentWidths = base;
    tiles[t].componentHeights = base + per;
    tiles[t].componentX0 = base + 2 * per;
    tiles[t].componentY0 = base + 3 * per;
  }
}

void TileGrid::ComputeTiles(vexaSurfaceFormat_t format, int32_t targetStreamSize) {
  if (width <= 0 || height <= 0 || tileWidth <= 0 || tileHeight <= 0) {
    throw vexaException(VEXA_INVALID_SIZE, "TileGrid", __LINE__);
  }
  const int64_t tilesX = CeilDiv(width, tileWidth);
  const int64_t tilesY = CeilDiv(height, tileHeight);
  const int64_t count = tilesX * tilesY;
  // The fields are public and may have changed since Init, so the count is checked against the
  // records really allocated.
  if (count > kMaxTileCount || count > capacity) {
    throw vexaException(VEXA_INVALID_VALUE, "TileGrid", __LINE__);
  }
  if (components < 1 || XRsiz.size() < static_cast<size_t>(components) ||
      YRsiz.size() < static_cast<size_t>(components)) {
    throw vexaException(VEXA_INVALID_VALUE, "TileGrid", __LINE__);
  }
  // The factors are divisors in the geometry below, so they are checked before first use.
  for (int32_t c = 0; c < components; ++c) {
    if (XRsiz[c] < 1 || YRsiz[c] < 1 || XRsiz[c] > 255 || YRsiz[c] > 255) {
      throw vexaException(VEXA_INVALID_VALUE, "TileGrid", __LINE__);  // T.800 A.5.1: 1..255
    }
  }
  // The tile-component extents are checked before any record changes.
  for (int64_t ty = 0; ty < tilesY; ++ty) {
    for (int64_t tx = 0; tx < tilesX; ++tx) {
      const int64_t x0 = tx * tileWidth, y0 = ty * tileHeight;
      const int64_t w = std::min<int64_t>(tileWidth, width - x0);
      const int64_t h = std::min<int64_t>(tileHeight, height - y0);
      for (int32_t c = 0; c < components; ++c) {
        const int64_t cx0 = ComponentOrigin(x0, XRsiz[c]), cy0 = ComponentOrigin(y0, YRsiz[c]);
        const int64_t cw = ComponentExtent(x0, w, XRsiz[c]);
        const int64_t ch = ComponentExtent(y0, h, YRsiz[c]);
        // Compares the precinct of the first and last sample: 40000 samples from 0 give 0 and 1
        // and are refused, while subsampling by 2 leaves 20000, which fit. An empty extent has no
        // last sample and is skipped.
        const bool crossesX = cw > 0 && cx0 / kDefaultPrecinctSize != (cx0 + cw - 1) / kDefaultPrecinctSize;
        const bool crossesY = ch > 0 && cy0 / kDefaultPrecinctSize != (cy0 + ch - 1) / kDefaultPrecinctSize;
        if (crossesX || crossesY) throw vexaException(VEXA_INVALID_SIZE, "TileGrid", __LINE__);
      }
    }
  }

  tileCount = static_cast<int32_t>(count);
  const int64_t pitch = GetSurfacePitch(format, static_cast<uint32_t>(width));
  const int64_t bytesPerSample = GetSurfaceBytesPerChannel(format);
  // A 100 x 50 image with a 1000-byte target gets 0.2 bytes per sample, so 64 x 50 and 36 x 50
  // tiles receive 640 and 360. Each tile rounds on its own, so budgets need not add up exactly to
  // the target.
  const double perSample = static_cast<double>(targetStreamSize) /
                           (static_cast<double>(width) * static_cast<double>(height));
  int32_t index = 0;
  for (int64_t y0 = 0; y0 < height; y0 += tileHeight) {
    for (int64_t x0 = 0; x0 < width; x0 += tileWidth) {
      EncoderTile& t = tiles[index];
      t.index = index;
      t.components = components;
      t.x0 = static_cast<int32_t>(x0);
      t.y0 = static_cast<int32_t>(y0);
      t.width = static_cast<int32_t>(std::min<int64_t>(tileWidth, width - x0));
      t.height = static_cast<int32_t>(std::min<int64_t>(tileHeight, height - y0));
      t.byteBudget = static_cast<int32_t>(
          std::round(static_cast<double>(t.width) * static_cast<double>(t.height) * perSample));
      int64_t offset;
      // One-byte samples are interleaved, so a column step spans all components; wider samples
      // step by one sample within a plane. At x0 = 512 with 3 components that is 1536 bytes
      // against 1024 for two-byte samples.
      if (bytesPerSample == 1) {
        offset = components * x0 + y0 * pitch;
      } else {
        offset = (x0 + y0 * (pitch / bytesPerSample)) * bytesPerSample;
      }
      t.data = source ? static_cast<void*>(static_cast<uint8_t*>(source) + offset) : nullptr;
      for (int32_t c = 0; c < components; ++c) {
        t.componentX0[c] = ComponentOrigin(x0, XRsiz[c]);
        t.componentY0[c] = ComponentOrigin(y0, YRsiz[c]);
        // Extents are differences of rounded-up edges, so neighbours meet without gap or overlap:
        // widths 3 and 2 at factor 2 give 2 and 1, together ceil(5 / 2) = 3.
        t.componentWidths[c] = ComponentExtent(x0, t.width, XRsiz[c]);
        t.componentHeights[c] = ComponentExtent(y0, t.height, YRsiz[c]);
      }
      ++index;
    }
  }
}
