// What the single-image transform prepares for its parallel tile loop, and what the loop's
// threads share while they decode.
#pragma once

#include <stdint.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "decoder_j2k/CodeblockDescriptor.h"
#include "platform/cuda/vexa_cuda.h"

class CodestreamInfo;
struct DecoderJ2kSlot;
struct vexaDecoderJ2kReport_t;

// A tile's part of the output at the decoded resolution: where its samples start in the
// tile-component planes (x0, y0), how many are shown, and where they go in the surface.
struct DecoderTilePart {
  int32_t tile = 0;
  int32_t x0 = 0, y0 = 0;
  int32_t width = 0, height = 0;
  int64_t destinationX = 0, destinationY = 0;
};

struct DecoderTileWork {
  std::vector<DecoderTilePart> parts;       // tiles to decode, in raster order
  std::vector<int64_t> gatherOffset;        // per entry of parts: start of its gather region
  std::vector<int64_t> gatherSize;          // per entry of parts: bytes of its region
  std::vector<int32_t> tileCodeblocks;      // per entry of parts: code-blocks read
  int32_t threads = 1;
  int32_t chunk = 1;
  int64_t codeblocksPerTile = 0;            // records room per entry of parts
  double passFraction = 1.0;
  bool reversible = true;
  bool sortByWidth = false;
  int32_t reduction = 0;                    // resolution levels not decoded
  int32_t minLevels = 0;
  int32_t channels = 1;                     // output channels
  int32_t outputWidth = 0;                  // surface row width (pitch) of this image
  int32_t maxCodeblockWidth = 64, maxCodeblockHeight = 64;  // Tier-1 kernel instance
  CodestreamInfo* image = nullptr;
  const uint32_t* paletteTable = nullptr;   // the slot's palette table on the device
  DecoderJ2kSlot* slot = nullptr;
  vexaDecoderJ2kReport_t* report = nullptr;
  std::vector<cudaStream_t> streams;        // per thread
  std::atomic<int32_t> codeblocks{0};
  std::atomic<int32_t> largestWidth{0}, largestHeight{0};
  std::atomic<bool> failed{false};
  // With timeStages each thread waits for its stream after every stage and adds the stage's
  // time (and the bytes it uploaded) to the report under reportMutex.
  bool timeStages = false;
  std::mutex reportMutex;
  std::mutex errorMutex;
  std::exception_ptr error;
  std::vector<std::string> messages;        // trace lines of the threads, written by the caller
  std::vector<std::vector<uint8_t>> tileSlotDirty;  // per thread, per tile slot of its chunk
  char forkEdge = 0, joinEdge = 0;  // of the parallel loop, for ThreadSanitizer (platform/HappensBefore.h)
};
