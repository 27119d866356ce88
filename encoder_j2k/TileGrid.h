// The division of an image into tiles, with a byte budget per tile and the tile-component
// geometry; one grid per encoder batch slot.
#pragma once

#include <stdint.h>

#include <vector>

#include "core/SurfaceFormat.h"
#include "encoder_j2k/EncoderTile.h"
#include "platform/cuda/vexa_cuda.h"

// ITU-T T.800 A.4.2: Isot is 16 bits, so a codestream indexes at most 65535 tiles.
constexpr int32_t kMaxTileCount = 65535;
// The codestream has one precinct per resolution (default PPx = PPy = 15): no
// tile-component may cross a multiple of this on its component grid.
constexpr int64_t kDefaultPrecinctSize = int64_t{1} << 15;

struct TileGrid {
  int32_t components = 0;        // channel count of the source surface format
  int32_t bitDepth = 0;          // bit depth of the samples being coded
  int32_t width = 0, height = 0; // image size in samples
  void* source = nullptr;        // device address of the image in the source surface
  EncoderTile* tiles = nullptr;  // owned; grown, never shrunk
  int32_t tileWidth = 0, tileHeight = 0;  // nominal tile size
  int32_t capacity = 0;          // EncoderTile records allocated
  int32_t tileCount = 0;
  int32_t codeblockWidthExponent = 5, codeblockHeightExponent = 5;
  uint8_t subsampled = 0;        // some component has XRsiz * YRsiz > 1
  uint8_t noMCT = 0;
  uint8_t yuvSource = 0;         // the source is already YCbCr (yuvSubsampledFormat)
  std::vector<int32_t> XRsiz, YRsiz;  // per-component subsampling factors (default 1)
  // Distance in 16-bit samples between the planes of a planar 16-bit source; 0 means
  // pitch x image height. A surface made by the import library keeps plane k at
  // k x max pitch x max height bytes, so the encoder sets this from its surface.
  uint64_t sourcePlaneStride = 0;

  TileGrid() = default;
  TileGrid(const TileGrid&) = delete;
  TileGrid& operator=(const TileGrid&) = delete;
  // Movable (slots live in a vector): the tile array and the component storage move whole,
  // so the tiles' per-component pointers stay valid.
  TileGrid(TileGrid&& other) noexcept;
  TileGrid& operator=(TileGrid&& other) noexcept;
  ~TileGrid();

  // Stores the sizes and the bit depth, sets components to the format's channel count and
  // sizes the tile array for ceil(height / tileHeight) x ceil(width / tileWidth) tiles
  // (at most kMaxTileCount records: more cannot be coded). Sizes must be positive, else
  // throws VEXA_INVALID_VALUE.
  void Init(vexaSurfaceFormat_t format, int32_t bitDepth, int32_t width, int32_t height,
            int32_t tileWidth, int32_t tileHeight);

  // Fills every tile of the current width x height image from the source pointer: size,
  // byte budget (target bytes shared by area), source address and tile-component
  // geometry. Throws VEXA_INVALID_VALUE for more than kMaxTileCount tiles (or more than
  // Init sized for) and VEXA_INVALID_SIZE for a tile-component that crosses a multiple
  // of kDefaultPrecinctSize.
  void ComputeTiles(vexaSurfaceFormat_t format, int32_t targetStreamSize);

  // After all tiles of an image are on the host: rebases each band's code-block pointer
  // and fills its zero bit-plane counts (Tier-1, defined beside the Tier-1 host code).
  // Returns the guard bits beyond the QCD's 2 that the codestream must declare (see
  // ComputeZeroBitplanesOfImage) and, when asked, the code-blocks that lost passes to a full
  // buffer. Throws VEXA_INTERNAL_ERROR when a code-block exceeds every guard-bit count.
  int32_t ComputeZeroBitplanes(int32_t mqBufferSize, uint32_t* largestLength, int64_t* shortenedCodeblocks = nullptr);

  // True when the coded components are YCbCr, which is what a JP2 colour box of
  // sYCC must describe: three subsampled components that are either a YCbCr source or the
  // output of the ICT matrix (ForwardColorTransform applies it whenever MCT is on and a
  // component is subsampled). With noMCT on an RGB source they stay RGB (sRGB).
  bool CodesYCbCr() const { return components == 3 && subsampled && (!noMCT || yuvSource); }

  // Replaces component c's full-size plane (tile width x height) by its box average over
  // XRsiz x YRsiz on the component grid (partial boxes at the tile edges average the
  // samples present); planes[components] is the scratch plane. Queued on stream.
  cudaError_t SubsampleComponent(const EncoderTile& tile, void* const* planes, bool reversible,
                                 int32_t component, int32_t xrsiz, int32_t yrsiz,
                                 cudaStream_t stream);

 private:
  std::vector<int32_t> componentStorage_;  // 4 arrays of capacity x components entries
  void BindComponentArrays();
};

// Tile-component span on a component grid (T.800 B.3): [ceil(x0 / r), ceil((x0 + w) / r)).
inline int32_t ComponentOrigin(int64_t x0, int32_t r) { return static_cast<int32_t>((x0 + r - 1) / r); }
inline int32_t ComponentExtent(int64_t x0, int64_t w, int32_t r) {
  return static_cast<int32_t>((x0 + w + r - 1) / r - (x0 + r - 1) / r);
}
