/*
 * Answers questions about row size, sample layout and trace name from one constant table indexed
 * by the format's enum value. The property getters go through a bounds-checked lookup and fall
 * back to 0 or "Other". Whole-buffer sizes are written out by hand in a switch instead, so a
 * layout change in the table for formats 10 to 14 has to be made there too.
 */
#include "core/SurfaceFormat.h"

namespace {

struct FormatInfo {
  uint32_t channels;
  uint32_t bytesPerSample;
  uint32_t bitDepth;
  bool roundRow;  // row bytes rounded up to a multiple of 4
  const char* name;
};

// Rows stand in the order of the enum values, since the value itself is the index; a row inserted
// in the middle would shift the properties of the formats after it.
constexpr FormatInfo kFormats[] = {
    {1, 1, 8, true, "I8"},      {1, 2, 10, true, "I10"},     {1, 2, 12, true, "I12"},
    {1, 2, 14, true, "I14"},    {1, 2, 16, true, "I16"},     {3, 1, 8, true, "RGB8"},
    {3, 1, 8, true, "BGR8"},    {3, 2, 12, true, "RGB12"},   {3, 2, 16, true, "RGB16"},
    {4, 1, 8, false, "Other"},  {3, 1, 8, true, "CrCbY"},    {3, 1, 8, true, "YCbCr"},
    {3, 4, 32, false, "Other"}, {3, 2, 12, true, "Other"},   {3, 2, 16, true, "Other"},
};

const FormatInfo* Info(vexaSurfaceFormat_t format) {
  // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, past the table.
  auto i = static_cast<uint32_t>(format);
  return i < sizeof(kFormats) / sizeof(kFormats[0]) ? &kFormats[i] : nullptr;
}

bool IsPlanar(vexaSurfaceFormat_t f) { return f == VEXA_RGB12_PLANAR || f == VEXA_RGB16_PLANAR; }

uint32_t RoundUp4(uint32_t x) { return (x + 3u) & ~3u; }

}  // namespace

uint32_t GetSurfacePitch(vexaSurfaceFormat_t format, uint32_t width) {
  const FormatInfo* info = Info(format);
  if (!info) return 0;
  // Planar formats: the row of one plane.
  uint32_t samples = IsPlanar(format) ? 1u : info->channels;
  // For width 5, RGB8 gives 15 bytes, rounded to 16, and one RGB12 plane gives 10, rounded to 12.
  uint32_t bytes = width * samples * info->bytesPerSample;
  return info->roundRow ? RoundUp4(bytes) : bytes;
}

uint32_t GetSurfaceBytesPerChannel(vexaSurfaceFormat_t format) {
  const FormatInfo* info = Info(format);
  return info ? info->bytesPerSample : 0;
}

uint32_t GetSurfaceChannels(vexaSurfaceFormat_t format) {
  const FormatInfo* info = Info(format);
  return info ? info->channels : 0;
}

uint32_t GetSurfaceBitDepth(vexaSurfaceFormat_t format) {
  const FormatInfo* info = Info(format);
  return info ? info->bitDepth : 0;
}

uint64_t GetSurfaceBufferSize(vexaSurfaceFormat_t format, uint32_t width, uint32_t height) {
  // 64-bit throughout: 65535 x 65535 RGB16 planes exceed 32 bits.
  uint64_t rows = height;
  switch (format) {
    case VEXA_CRCBY:
    case VEXA_YCBCR:
      return rows * ((uint64_t{width} * 3 + 3) & ~uint64_t{3});
    case VEXA_RGB32:
      // Twelve bytes per pixel is already a multiple of 4, so no rounding is needed.
      return rows * (uint64_t{width} * 12);
    case VEXA_RGB12_PLANAR:
    case VEXA_RGB16_PLANAR:
      return 3 * rows * ((uint64_t{width} * 2 + 3) & ~uint64_t{3});
    default:
      return 0;
  }
}

const char* GetSurfaceFormatName(vexaSurfaceFormat_t format) {
  const FormatInfo* info = Info(format);
  return info ? info->name : "Other";
}

vexaSurfaceFormat_t ToPlanarSurfaceFormat(vexaSurfaceFormat_t format) {
  if (format == VEXA_RGB12) return VEXA_RGB12_PLANAR;
  if (format == VEXA_RGB16) return VEXA_RGB16_PLANAR;
  return format;
}

uint32_t GetAlignedPitch(uint32_t width, uint32_t channels, uint32_t bytesPerChannel, uint32_t alignment) {
  uint32_t bytes = width * channels * bytesPerChannel;
  // Zero means no rounding, and must leave before the division below.
  if (alignment == 0) return bytes;
  // Dividing rather than masking also serves alignments that are not powers of two: 10 bytes at
  // alignment 6 give 15 / 6 * 6 = 12.
  return (bytes + alignment - 1) / alignment * alignment;
}

uint32_t GetPitchAlignment() { return 4; }
