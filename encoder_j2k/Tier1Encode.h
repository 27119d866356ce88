// Host side of Tier-1: the launch of the GPU coder for a group of tiles and the zero
// bit-plane counts after it.
#pragma once

#include <stdint.h>

#include "encoder_j2k/CodeblockJobs.h"
#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/Tier1BuffersPool.h"
#include "platform/cuda/vexa_cuda.h"

struct EncoderSubband;
struct EncoderTile;
struct TileGrid;

// Builds the jobs of every item of the pool, copies them and the pool to the device and
// launches the coder. Failed copies and memsets are traced as "Internal error".
void Tier1Encode(Tier1BuffersPool& hostPool, Tier1BuffersPool* devicePool, int32_t firstTile, bool moreThanOne,
                 int32_t cbw, int32_t cbh, bool reversible, bool rateControl, cudaStream_t stream);

// What the zero bit-plane scan found in an image.
struct Tier1ImageStatus {
  uint32_t largestLength = 0;   // largest code-block length in bytes
  int32_t extraGuardBits = 0;   // guard bits to add to the QCD's 2 (0..5), see below
  int64_t shortenedCodeblocks = 0;  // code-blocks that lost passes to a full buffer (flags)
  bool bitplanesBeyondGuard = false;  // some code-block exceeds Mb even with 7 guard bits
};

// After all tiles of an image are on the host: rebases each band's code-block pointer by its
// tile's code-block offset and fills its zero bit-plane counts. A code-block with more
// bit-planes than its band's Mb (one more than the guard bits allow, e.g. RCT chroma)
// would need a negative count: the scan then raises every band's Mb by the same number of
// extra guard bits, which the QCD must carry (guard bits 2 + extraGuardBits); images that
// fit keep 0 extra bits and identical counts. Traces "ERROR: MQ-coder buffer overflow!
// Artifacts may be present in the compressed image" when any code-block was shortened.
Tier1ImageStatus ComputeZeroBitplanesOfImage(TileGrid& grid);
