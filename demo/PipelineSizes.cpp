/*
 * Computes three candidate sizes in 64 bits and keeps the largest.
 */
#include "demo/PipelineSizes.h"

#include <algorithm>

#include "demo/ImageFiles.h"

uint64_t HostImageBytes(vexaSurfaceFormat_t format, uint32_t width, uint32_t height) {
  const uint64_t channels = GetSurfaceChannels(format), bytes = GetSurfaceBytesPerChannel(format);
  const uint64_t surface = GetSurfaceBufferSize(format, width, height);
  // The pitch is widened before multiplying: 196608 x 32768 is 6442450944, past 32 bits.
  const uint64_t pitch = uint64_t{GetSurfacePitch(format, width)} * height;
  const uint64_t rows = uint64_t{ImageRowPitch(width, channels, bytes)} * height;
  return std::max({surface, pitch, rows});
}
