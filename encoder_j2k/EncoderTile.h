// One tile of an image being encoded, as the encoder's stages see it.
#pragma once

#include <stdint.h>

struct EncoderSubband;

// Records live in the TileGrid's tile array; the per-component arrays point into storage
// owned by the grid (valid until the grid is re-initialised with more tiles).
struct EncoderTile {
  int32_t index;              // raster order from 0
  int32_t components;
  int32_t width, height;      // actual tile size (smaller at the right and bottom edges)
  int32_t x0, y0;             // tile origin on the image grid
  void* data;                 // device address of the tile's first sample in the source surface
  EncoderSubband** bandTrees; // one root per component, set by the wavelet stage
  // Tile-component geometry of ITU-T T.800 B.3: the tile-component spans
  // [ceil(x0 / XRsiz), ceil((x0 + width) / XRsiz)) on the component grid; widths are that
  // span's length and x0s its start (likewise vertically).
  int32_t* componentWidths;
  int32_t* componentHeights;
  int32_t byteBudget;         // share of the target stream size; 0 without a target
  int32_t codeblockOffset;    // first Codeblock record of the tile in the slot's host table
  int32_t gatheredOffset;     // byte offset of the tile's coded bytes in the host gather buffer
  int32_t* componentX0;
  int32_t* componentY0;
};
