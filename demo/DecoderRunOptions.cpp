/*
 * Fits a run's options to its first image before decoding. AdjustDecoderOptions changes both the
 * options and the image information, and its steps depend on order: the maximum size is settled
 * first because the tile size and the default window are copied from it.
 * CheckDecoderOutputTemplate is a separate test that changes nothing.
 */
#include "demo/DecoderRunOptions.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/SurfaceFormat.h"

namespace {

// Components of 8, 8 and 10 bits give 10; without component records the result is 0.
uint32_t LargestBitDepth(const vexaJ2kImageInfo_t& info) {
  int32_t bits = 0;
  for (int32_t c = 0; c < info.componentCount && info.components; ++c)
    if (info.components[c].bitDepth > bits) bits = info.components[c].bitDepth;
  return static_cast<uint32_t>(bits);
}

}  // namespace

void AdjustDecoderOptions(J2kDecoderOptions& options, vexaJ2kImageInfo_t& info, size_t inputs) {
  if (info.commentLength > 0 && info.comment) std::printf("J2K comments: %s\n", info.comment);
  if (static_cast<uint32_t>(options.maxWidth) < info.width) options.maxWidth = static_cast<int32_t>(info.width);
  if (static_cast<uint32_t>(options.maxHeight) < info.height) options.maxHeight = static_cast<int32_t>(info.height);
  // The format is replaced in the information first, so that the options and the information agree
  // on it.
  if (options.forceTo8bits)
    info.surfaceFormat =
        GetSurfaceChannels(static_cast<vexaSurfaceFormat_t>(info.surfaceFormat)) == 1 ? VEXA_I8 : VEXA_RGB8;
  options.surfaceFormat = info.surfaceFormat;
  // A tile size different from the image size means a tiled image: tiles of 1024 x 1024 raise a
  // maximum tile size of 512 x 512 to 1024 x 1024.
  if (info.width != info.tileWidth || info.height != info.tileHeight) {
    if (static_cast<uint32_t>(options.maxTileWidth) < info.tileWidth)
      options.maxTileWidth = static_cast<int32_t>(info.tileWidth);
    if (static_cast<uint32_t>(options.maxTileHeight) < info.tileHeight)
      options.maxTileHeight = static_cast<int32_t>(info.tileHeight);
  } else {
    // The decoder lays out its memory from this record: an untiled image stands for untiled
    // images of any size up to the maximum, so that a larger image later in a batch still fits.
    info.tileWidth = static_cast<uint32_t>(options.maxWidth);
    info.tileHeight = static_cast<uint32_t>(options.maxHeight);
  }
  if (options.bits == 0) options.bits = static_cast<int32_t>(LargestBitDepth(info));
  if (!options.windowGiven) {
    options.windowX = 0;
    options.windowY = 0;
    options.windowWidth = options.maxWidth;
    options.windowHeight = options.maxHeight;
  }
  if (options.repeat < 1) options.repeat = 1;
  // With 3 inputs, -repeat 2 and a batch of 8, 2 * 3 = 6 is too few, so repeat becomes 8 and 24
  // images are decoded. The product is 64-bit so that it cannot overflow int32_t.
  if (int64_t{options.repeat} * static_cast<int64_t>(inputs) < options.batchSize) options.repeat = options.batchSize;
}


vexaStatus_t CheckDecoderOutputTemplate(const J2kDecoderOptions& options) {
  if (options.folderMode && !options.decoderDiscard && !std::strchr(options.outputPath, '*')) {
    std::fprintf(stderr, "Output name template must hold \"*\" for the image number.\n");
    return VEXA_INVALID_VALUE;
  }
  return VEXA_OK;
}
