/*
 * Copies the caller's creation record once, so that the decoder works from its own values.
 */
#include "decoder_j2k/DecoderJ2kParameters.h"

DecoderJ2kParameters::DecoderJ2kParameters() = default;

DecoderJ2kParameters::DecoderJ2kParameters(const vexaDecoderJ2kStaticParameters_t* p) {
  if (!p) return;
  maxStreamSize = p->maxStreamSize;
  maxMemoryAvailable = p->maxMemoryAvailable;
  reserveMemorySize = p->reserveMemorySize;
  maxTileWidth = p->maxTileWidth;
  maxTileHeight = p->maxTileHeight;
  maxWindowWidth = p->maxWindowWidth;
  maxWindowHeight = p->maxWindowHeight;
  enableMemoryReallocation = p->enableMemoryReallocation;
  sequentialTiles = p->sequentialTiles;
  enableRoi = p->enableRoi;
  verboseLevel = p->verboseLevel;
  if (p->imageInfo) imageInfo = std::make_unique<vexaJ2kImageInfo_t>(*p->imageInfo);
  // Derived once here: changing verboseLevel afterwards does not move the switch, and a negative
  // level leaves it off.
  traceWarnings = verboseLevel >= 1 ? 1 : 0;
}
