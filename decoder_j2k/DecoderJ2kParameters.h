// The decoder's own copy of its creation parameters, with the switch the readers consult.
#pragma once

#include <memory>

#include "decoder_j2k/vexaDecoderJ2kRecords.h"

class DecoderJ2kParameters {
 public:
  // All zero, no image information, switch off (the form Predecode uses).
  DecoderJ2kParameters();
  // Copies the record; the image-information record is copied too (its arrays stay shared
  // with the caller and are never freed through the copy). A null record gives the defaults.
  explicit DecoderJ2kParameters(const vexaDecoderJ2kStaticParameters_t* parameters);
  DecoderJ2kParameters(const DecoderJ2kParameters&) = delete;
  DecoderJ2kParameters& operator=(const DecoderJ2kParameters&) = delete;

  uint64_t maxStreamSize = 0;
  uint64_t maxMemoryAvailable = 0;
  uint64_t reserveMemorySize = 0;
  uint32_t maxTileWidth = 0;
  uint32_t maxTileHeight = 0;
  uint32_t maxWindowWidth = 0;
  uint32_t maxWindowHeight = 0;
  uint8_t enableMemoryReallocation = 0;
  uint8_t sequentialTiles = 0;
  uint8_t enableRoi = 0;
  int32_t verboseLevel = 0;
  std::unique_ptr<vexaJ2kImageInfo_t> imageInfo;
  // 1 when the verbose level is at least 1: host stage timing, the trace of reader messages
  // and the verbose reader warnings.
  uint8_t traceWarnings = 0;
};
