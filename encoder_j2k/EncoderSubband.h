// One node of a tile-component's band tree: where a band of the wavelet transform lies in
// the transformed plane, its quantisation step and its magnitude bit-plane count.
#pragma once

#include <stdint.h>

struct Codeblock;    // Tier-1 code-block record
struct EncoderTile;

enum EncoderSubbandKind : int32_t {
  kSubbandLL = 0,
  kSubbandHL = 1,
  kSubbandLH = 2,
  kSubbandHH = 3,
  kSubbandSplit = 4,  // inner node with four children
};

// Allocated with malloc by BuildSubbandTree and owned by its parent (the root by the
// tile's band-tree array); freed with FreeSubbandTree.
struct EncoderSubband {
  int32_t kind;                  // EncoderSubbandKind
  EncoderSubband* children[4];   // LL, HL, LH, HH; null in leaves
  EncoderTile* tile;
  int32_t x0, y0;                // origin on the band's own grid (tbx0, tby0 of T.800 B.5)
  int32_t mx, my;                // position in the Mallat arrangement of its level
  int32_t width, height;         // band size in samples (either may be 0)
  int32_t* data;                 // first sample in the transformed plane (i32 for 5/3, f32 for 9/7)
  void* data2;                   // same position in the component's second working plane
  float step;                    // quantisation step applied (1.0 for reversible and split nodes)
  uint16_t stepCode;             // EncodeQuantizationStep(step, bit depth)
  int32_t Mb;                    // magnitude bit-planes of the band; -1 in split nodes
  int32_t codeblockCount;        // -1 until counted by Tier-1
  int32_t codeblockColumns;
  int32_t codeblockRows;
  Codeblock* codeblocks;         // first record of the band in the code-block table
  int32_t* lblocks;              // the band's first entry of the per-code-block integer array
  int32_t* zeroBitplanes;        // one per code-block (or one entry Mb without code-blocks)
};
