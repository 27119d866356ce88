// Pixel layouts of images in host and device memory, and their per-format properties.
#pragma once

#include <cstdint>

// 32-bit; every int32 value is representable (values outside the table have no properties).
typedef enum vexaSurfaceFormat_t : int32_t {
  VEXA_I8 = 0,
  VEXA_I10 = 1,
  VEXA_I12 = 2,
  VEXA_I14 = 3,
  VEXA_I16 = 4,
  VEXA_RGB8 = 5,
  VEXA_BGR8 = 6,
  VEXA_RGB12 = 7,
  VEXA_RGB16 = 8,
  VEXA_BGRX8 = 9,
  VEXA_CRCBY = 10,
  VEXA_YCBCR = 11,
  VEXA_RGB32 = 12,
  VEXA_RGB12_PLANAR = 13,  // device only: three planes, plane k at k * maxPitch * maxHeight
  VEXA_RGB16_PLANAR = 14,  // device only
} vexaSurfaceFormat_t;

// Row bytes of one row (one plane's row for the planar formats), unsigned 32-bit; 0 for values
// outside the table.
uint32_t GetSurfacePitch(vexaSurfaceFormat_t format, uint32_t width);
uint32_t GetSurfaceBytesPerChannel(vexaSurfaceFormat_t format);
uint32_t GetSurfaceChannels(vexaSurfaceFormat_t format);
uint32_t GetSurfaceBitDepth(vexaSurfaceFormat_t format);
// Whole-buffer bytes for formats 10-14 (64-bit); 0 for formats 0-9, whose callers size them as
// row bytes times height, and for values outside the table.
uint64_t GetSurfaceBufferSize(vexaSurfaceFormat_t format, uint32_t width, uint32_t height);
// Trace name ("I8", ..., "YCbCr"; "Other" for BGRX8, RGB32, the planar forms and unknown values).
const char* GetSurfaceFormatName(vexaSurfaceFormat_t format);
// VEXA_RGB12 -> VEXA_RGB12_PLANAR, VEXA_RGB16 -> VEXA_RGB16_PLANAR; others unchanged.
vexaSurfaceFormat_t ToPlanarSurfaceFormat(vexaSurfaceFormat_t format);
// width * channels * bytesPerChannel rounded up to a multiple of alignment (unsigned 32-bit).
uint32_t GetAlignedPitch(uint32_t width, uint32_t channels, uint32_t bytesPerChannel, uint32_t alignment);
// The pitch alignment of every surface and host image: 4.
uint32_t GetPitchAlignment();
