// Options of an encoding run: the common options plus the encoder's own.
#pragma once
#include <cstdint>

#include "demo/BaseOptions.h"

struct J2kEncoderOptions : BaseOptions {
  // The common parse, then the encoder's options in a fixed order (their messages come out in
  // that order). False only when the common parse fails.
  bool Parse(int argc, char** argv) override;

  const char* algorithmText = "irrev";  // -a
  int32_t algorithm = 2;                // 0 unrecognised text, 1 reversible ("rev"), 2 irreversible ("irrev")
  int32_t inputFileSize = 0;            // bytes; 0 when the input is no readable file (a folder mask)
  int32_t targetSize = 0;               // bytes for rate control; 0 = none
  float compressionRatio = 0.0f;        // -cr, above 1 or 0
  float quality = 1.0f;                 // -q / 100, in (0, 1.5]; 1.0 when reversible
  int32_t encoderBatchSize = 1;         // the encoder's own reading of -b (equal to batchSize)
  int32_t codeblockWidth = 0;           // -c: 8, 16, 32 or 64; 0 = the driver's default (32)
  int32_t codeblockHeight = 0;
  int32_t decompositionLevels = 6;      // -l minus 1, 0..17
  int32_t tier2Threads = 1;             // -tt, >= 1
  int32_t tileThreads = 1;              // -t, >= 1 (from the processor count when not given)
  uint8_t encoderDiscard = 0;           // the encoder's own reading of -discard
  uint8_t noHeader = 0;                 // -noHeader
  uint8_t noMct = 0;                    // -nomct
  int32_t tileWidth = 0;                // 0 = whole image
  int32_t tileHeight = 0;
  int32_t outputBitdepth = 0;
  int32_t overwriteSourceBitdepth = 0;
  int32_t subsampling[6] = {1, 1, 1, 1, 1, 1};  // horizontal, vertical factors of components 1, 2, 3
  int64_t memoryLimit = 0;                      // bytes; 0 = no limit
  int64_t reserveSize = 0;                      // always 0
  uint8_t dynamicAllocation = 0;
  uint8_t sequentialTiles = 0;
  const char* comment = nullptr;
  float timeout = 0.0f;  // accepted, no effect
};

// Thread count used when -t is not above 0: n hardware threads give n below 4, 3 for 4, 4 above.
int32_t DefaultTileThreads(unsigned hardwareThreads);
