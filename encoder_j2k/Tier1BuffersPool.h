// The Tier-1 work description of one group of tiles (or of the images of a batch): one item
// per tile with the item's buffers. Filled on the host by the encoder core and Tier1Encode,
// then copied whole to the device, where the Tier-1 kernels read it.
#pragma once

#include <stdint.h>

#include "encoder_j2k/Codeblock.h"

struct TileGrid;
struct EncoderTile;

constexpr int32_t kTier1PoolItems = 256;

struct Tier1BuffersPool {
  int32_t itemCount;
  int32_t itemCapacity;                             // kTier1PoolItems
  TileGrid* grids[kTier1PoolItems];                 // host
  EncoderTile* tiles[kTier1PoolItems];              // host
  int32_t* maxCodeblocks[kTier1PoolItems];          // host: the slot's maximum code-block count
  int32_t jobCount[kTier1PoolItems];
  int32_t codeblockCapacity[kTier1PoolItems];       // code-blocks the item's buffers hold
  int32_t largestJobCount;
  Codeblock* codeblocks[kTier1PoolItems];           // device array of the item
  Codeblock* hostCodeblocks[kTier1PoolItems];       // host table base of the slot
  CodeblockJob* jobs[kTier1PoolItems];              // device list
  CodeblockJob* hostJobs[kTier1PoolItems];          // page-locked host list
  CodeblockTruncations* truncations[kTier1PoolItems];  // device
  // Decision streams: (cbw x cbh + 16) x (bitplaneBound + 1) bytes per code-block.
  uint8_t* contexts[kTier1PoolItems];
  // Pass buffers, 3 x bitplaneBound entries per code-block, indexed by pass number - 1:
  // decisions per pass and the distortion reduction of each pass (not a running sum, so
  // that the small reductions of late passes keep their precision).
  int32_t* decisionCounts[kTier1PoolItems];
  float* distortions[kTier1PoolItems];
  int32_t bitplaneBound;                            // GetBitplanesNumber of the buffers' sizing
  uint8_t* mqBuffers[kTier1PoolItems];              // mqBufferSize bytes per code-block
  int32_t bookkeeping[kTier1PoolItems][2];          // the encoder core's own values
  int32_t mqBufferSize[kTier1PoolItems];            // GetMQBufferSize
  int32_t gatherBufferSize[kTier1PoolItems];
  float* largestSlope[kTier1PoolItems];             // device, one float per item
  int32_t* codeblockInts[kTier1PoolItems];          // the packet writer's per-code-block array
};
