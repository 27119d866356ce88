// Gathering of one tile's chosen code-block bytes into one contiguous device buffer, and
// their copy with the Codeblock records into the slot's page-locked host buffers.
#pragma once

#include <stdint.h>

#include "encoder_j2k/Codeblock.h"
#include "platform/cuda/vexa_cuda.h"

struct EncoderTile;

// The device side of one tile (item) of a group.
struct GatherItem {
  Codeblock* codeblocks;    // device, jobCount records
  int32_t jobCount;
  uint32_t* counter;        // device: bytes claimed in gatherBuffer
  int32_t* hostCount;       // page-locked copy of the counter
  uint8_t* gatherBuffer;    // device
  uint32_t gatherCapacity;  // bytes of gatherBuffer (a larger buffer is used up to 4 GiB - 1)
};

// The slot's host buffers and their running fill levels (reset to 0 for every image).
struct HostGatherState {
  Codeblock* table;            // Codeblock records of the whole image
  int64_t tableCapacity;       // records
  int64_t tableCount;
  uint8_t* gathered;           // gathered bytes of the whole image
  int64_t gatheredCapacity;    // bytes
  int64_t gatheredTotal;
};

// Packs each code-block into (length + 16) & ~15 bytes of the tile's gathering buffer (its
// leading byte, then its coded bytes), at a place claimed atomically, and points its
// `gathered` at the same offset from hostBase. A code-block that does not fit is dropped
// (passes 0, length 0, kCodeblockGatherOverflow) so that the tile stays decodable. Queues
// the counter's copy into *hostCount; copy failures are traced as "Internal error".
void GatherCodeblockBuffers(const GatherItem& item, uint8_t* hostBase, cudaStream_t stream);

// Copies the tile's records and gathered bytes to the host at the running count and total,
// sets the tile's code-block and gathered offsets, synchronises the stream and returns the
// gathered offset. Copies are bounded by both sides' capacities; the overflow, negative and
// zero size conditions are traced.
int64_t CopyTileToHost(const GatherItem& item, EncoderTile& tile, HostGatherState& host, cudaStream_t stream);
