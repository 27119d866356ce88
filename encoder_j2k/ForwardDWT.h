// The wavelet stage of one tile: the forward transform of every component plane and the
// band tree of each tile-component.
#pragma once

#include <stdint.h>

#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/TileGrid.h"
#include "platform/cuda/vexa_cuda.h"

class TraceContext;

// For each component c of the tile (C components, planes[C] the scratch plane):
// transforms planes[c] (tile-component size, dense) into the scratch plane with the strip
// kernels when the tile-component origin is (0, 0) and the direct kernels otherwise (a
// plain copy when levels is 0), builds bandTrees[c] over the result (origin and parities
// from the tile-component origin of T.800 B.3, so subsampled components split as every
// decoder splits them), and swaps planes[c] with the scratch plane so that planes[c]
// holds the transform. secondPlanes may be null. A failed level-0 copy writes
// "Internal error" to trace (the encoder's library context when null) and the stage goes on. Work is queued on stream.
void ForwardDWT(bool reversible, const TileGrid& grid, EncoderTile& tile, int32_t levels,
                EncoderSubband** bandTrees, void** planes, float quality, cudaStream_t stream,
                void* const* secondPlanes, TraceContext* trace);

// The wavelet stage of the `count` tiles of a pass, tiles[j] with its C + 1 plane pointers at
// planes + j x (C + 1) and its band-tree array in tiles[j].bandTrees: the same result as
// ForwardDWT tile by tile, which it is where the device runs block kernels or the tiles are
// large; small tiles on devices that run the phase kernels have each component of all the
// pass's tiles transformed in one launch.
void ForwardDWTPass(bool reversible, const TileGrid& grid, EncoderTile* tiles, int32_t count, int32_t levels,
                    void** planes, float quality, cudaStream_t stream, TraceContext* trace);
