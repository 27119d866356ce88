// The code-block partition of the band trees and the Tier-1 job lists built from it.
#pragma once

#include <stdint.h>

#include "encoder_j2k/Codeblock.h"

struct EncoderSubband;
struct EncoderTile;

// Sets every leaf band's code-block columns, rows and count (code-blocks on the band's own
// grid, anchored at 0, clipped to the band).
void CountCodeblocks(EncoderSubband* const* roots, int32_t components, int32_t cbw, int32_t cbh);

// Writes the tile's jobs: components in order, each tree depth-first with children LL, HL,
// LH, HH (coarsest bands first), each band's code-blocks row by row. Points each band's
// code-block pointer at hostTable + its first job index and its integer pointer at
// ints + that index (ints may be null). At most capacity jobs are written; a tile with more
// is traced and its remaining bands get no code-blocks (count 0). Returns the job count.
int32_t BuildCodeblockJobs(EncoderTile& tile, CodeblockJob* jobs, int32_t capacity, Codeblock* hostTable,
                           int32_t cbw, int32_t cbh, int32_t* ints);

// Largest code-block count of one component of any tile of the grid, over every level count
// from 0 to levels (the encoder may lower the levels for an image).
int32_t GetMaxCodeblocksNumber(int32_t imageWidth, int32_t imageHeight, int32_t tileWidth, int32_t tileHeight,
                               int32_t levels, int32_t cbw, int32_t cbh);

