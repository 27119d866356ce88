// Band trees of tile-components (layout of the forward wavelet output, steps, Mb).
#pragma once

#include <stdint.h>

#include "encoder_j2k/EncoderSubband.h"

// Builds the band tree of a width x height region whose origin on the reference grid is
// (x0, y0); parityX/parityY give the low/high split of the first level (callers pass the
// origin again). depth is 1 for the root. plane points at the transformed plane (the
// layout Part of the forward wavelet: per level LL, HL, LH, HH dense arrays, LL again
// decomposed in place), plane2 at the component's second working plane (may be null).
// Never fails except on allocation failure (then returns null or a partial tree is freed).
EncoderSubband* BuildSubbandTree(EncoderTile* tile, bool reversible, float quality, int32_t depth,
                                 int32_t levels, int32_t width, int32_t height, int32_t x0,
                                 int32_t y0, int32_t parityX, int32_t parityY, void* plane,
                                 int32_t bitDepth, void* plane2);

// Frees a tree recursively (children first, then the zero bit-plane array); accepts null.
void FreeSubbandTree(EncoderSubband* node);

// Number of code-blocks of size cb along one side of a band that starts at origin on its
// own grid and has size samples: one per multiple of cb in [origin - origin mod cb,
// origin + size), and 0 for an empty band.
int32_t GetCodeblockSpan(int32_t origin, int32_t size, int32_t cb);
