// One batch position of the encoder: the image's grid, its per-image parameters and every
// working buffer the memory space reserved for it. Slot 0 also serves the single-image path.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "core/MemSpace.h"
#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/TileGrid.h"
#include "encoder_j2k/vexaEncoderJ2kRecords.h"

struct EncoderSubband;

enum EncoderJ2kSlotState : int32_t {
  kSlotFree = 0,
  kSlotClaimed = 1,
  kSlotPreprocessed = 2,
  kSlotTransformed = 3,
  kSlotTier1Done = 4,
  kSlotCopied = 5,
  kSlotTier2Running = 6,
  kSlotTier2Done = 7,
  kSlotWritten = 8,
};

// Host timer on the performance counter.
struct EncoderJ2kTimer {
  int64_t frequency = 1;
  int64_t start = 0;
  void Start();
  double Seconds() const;  // since Start
};

struct EncoderJ2kSlot {
  int32_t state = kSlotFree;
  std::unique_ptr<EncoderJ2kTimer> timer;
  int32_t streamIndex = -1;
  TileGrid grid;
  int32_t tileWidth = 0, tileHeight = 0, bitDepth = 0;
  // One band-tree root per component for every tile (tile.bandTrees points into these).
  std::vector<std::vector<EncoderSubband*>> tileBandTrees;

  // The image's dynamic parameters.
  uint8_t writeHeader = 0;
  int32_t targetStreamSize = 0;
  float quality = 1.0f;
  const vexaEncoderJ2kComment_t* comment = nullptr;
  int32_t levels = 0;

  // Buffers (Part of the memory space) and their sizes.
  MemSpaceBuffer wavelet;
  bool waveletCleared = false;
  uint64_t planeElements = 0;  // 4-byte elements of one wavelet plane (reservation, pointers, clears)
  std::vector<void*> planes;  // tilesPerPass x (components + 1)
  MemSpaceBuffer hostJobs, deviceJobs, hostCodeblocks, deviceCodeblocks, truncations, contexts;
  MemSpaceBuffer passBufferA, passBufferB, hostMQ, deviceMQ, hostGathered, deviceGathered;
  MemSpaceBuffer hostCounters, deviceCounters, hostScratch, deviceSlopes, hostPartial, devicePartial;
  MemSpaceBuffer hostLblocks;
  int64_t codeblocksPerTile = 0, codeblocksPerImage = 0, codeblocksPerPass = 0;
  int32_t bitplanes = 0;
  int32_t mqBytesPerCodeblock = 0;
  int64_t mqBytesPerPass = 0;
  int64_t gatherBytesPerTile = 0, gatherBytesPerImage = 0, gatherBytesPerPass = 0;
  int64_t partialPerTile = 0;

  // Running fill levels of the copy to the host (reset per image).
  int64_t codeblockOffset = 0, gatheredOffset = 0;
  int32_t jobCount = 0;  // code-blocks Tier-1 recorded (batch images)

  std::unique_ptr<CodestreamBuffer[]> buffers;
  int32_t bufferCount = 0;

  // Makes sure at least count codestream buffers exist (replacing a smaller array).
  void EnsureCodestreamBuffers(int32_t count);
  void ResetCodestreamBuffers();
  // Frees the band trees of every tile (and of the batch image); the arrays stay.
  void FreeBandTrees();
};
