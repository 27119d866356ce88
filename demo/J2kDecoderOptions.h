// Options of a decoding run: the common options plus the decoder's own.
#pragma once
#include <cstdint>

#include "demo/BaseOptions.h"

struct J2kDecoderOptions : BaseOptions {
  // The common parse, then the decoder's options in a fixed order. False only when the common
  // parse fails.
  bool Parse(int argc, char** argv) override;

  int32_t resolutionLevels = 0;  // -l, 0..17: levels to drop
  int32_t passes = 0;            // coding passes to decode (0 = all), from -bits (3n - 2) or -passes
  int64_t memoryLimit = 0;       // bytes; 0 = no limit
  uint8_t dynamicAllocation = 0;
  uint8_t forceTo8bits = 0;
  uint8_t decoderDiscard = 0;  // the decoder's own reading of -discard
  double timeout = 0.0;  // accepted, no effect
  int32_t decoderBatchSize = 1;  // the decoder's own reading of -b; the drivers use batchSize
  int32_t tier2Threads = 0;  // -t2thread; 0 lets the decoder choose
  int32_t maxTileWidth = 0;
  int32_t maxTileHeight = 0;
  uint8_t sequentialTiles = 0;
  int32_t windowX = 0;
  int32_t windowY = 0;
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  uint8_t windowGiven = 0;  // -window held four numbers
  uint8_t printBoxes = 0;
  uint8_t printGml = 0;
  const char* gmlOutputPath = nullptr;  // -outputgml
};

// Reads "width?height?x?y" (each '?' any one character, for example 640x480+16+8). False when the
// text holds fewer than four numbers; the outputs are then unspecified.
bool ParseWindow(const char* text, int32_t& width, int32_t& height, int32_t& x, int32_t& y);
