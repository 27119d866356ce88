/*
 * Chooses an image file's writer or header probe by its extension. Saving derives the channel
 * count and sample size from the surface format, corrects a PNM extension that contradicts the
 * channels, and turns the writers' results into status codes. Probing first resolves a folder mask
 * to one file, then reads that file's size and sample layout.
 */
#include "demo/DecodedImageFiles.h"

#include <cstdio>

#include "demo/BytestreamLoading.h"
#include "demo/FileUtils.h"
#include "demo/ImageFiles.h"

namespace {

// The path ends in ".ppm" or ".pgm" (any case): its third extension letter, and nothing else of
// the path, becomes `to` in the case it had.
void SetPnmKind(std::string& path, char to) {
  // The middle letter of the extension: "a.PGM" with to = 'p' has 'G' here, which becomes 'p' -
  // 'a' + 'A' = 'P', giving "a.PPM".
  char& c = path[path.size() - 2];
  c = (c >= 'A' && c <= 'Z') ? static_cast<char>(to - 'a' + 'A') : to;
}

}  // namespace

vexaStatus_t SaveDecodedImage(std::string& path, const uint8_t* data, vexaSurfaceFormat_t format, uint32_t bits,
                              uint32_t pitch, uint32_t width, uint32_t height) {
  const uint32_t channels = GetSurfaceChannels(format);
  const uint32_t bytes = GetSurfaceBytesPerChannel(format);
  if (HasExtension(path, ".bmp")) {
    if (bytes == 2) {
      std::fprintf(stderr, "BMP file is not support two byte per channel format.\n");
      return VEXA_UNSUPPORTED_FORMAT;
    }
    // The writers signal differently: a true result from SaveBmp means failure, a true one from
    // SavePnm means success, and SaveTiff succeeds only with 1.
    if (SaveBmp(path, data, channels, height, width, pitch)) {
      std::fprintf(stderr, "Could not save to file\n");
      return VEXA_IO_ERROR;
    }
    return VEXA_OK;
  }
  if (HasExtension(path, ".ppm") || HasExtension(path, ".pgm")) {
    // The extension is corrected before the file is written, so the caller's path names the file
    // that is really created.
    if (HasExtension(path, ".ppm") && channels == 1) {
      std::fprintf(stderr, "Unappropriate output file format. Set to PGM\n");
      SetPnmKind(path, 'g');
    } else if (HasExtension(path, ".pgm") && channels > 1) {
      std::fprintf(stderr, "Unappropriate output file format. Set to PPM\n");
      SetPnmKind(path, 'p');
    }
    return SavePnm(path, data, width, pitch, height, bits ? bits : GetSurfaceBitDepth(format), channels)
               ? VEXA_OK
               : VEXA_IO_ERROR;
  }
  if (HasExtension(path, ".tif") || HasExtension(path, ".tiff")) {
    if (SaveTiff(path, data, width, pitch, height, bytes, channels) != 1) {
      std::fprintf(stderr, "Could not save to file\n");
      return VEXA_IO_ERROR;
    }
    return VEXA_OK;
  }
  std::fprintf(stderr, "Input file has inappropriate extension\n");
  return VEXA_UNSUPPORTED_FORMAT;
}

vexaStatus_t ProbeFirstImage(const std::string& pathOrMask, bool folderMode, uint32_t& width, uint32_t& height,
                             uint32_t& channels, uint32_t& bits) {
  std::string path;
  if (vexaStatus_t s = FirstInputPath(pathOrMask, folderMode, path); s != VEXA_OK) return s;
  if (HasExtension(path, ".pgm") || HasExtension(path, ".ppm")) {
    ProbePnm(path, width, height, channels, bits);
  } else if (HasExtension(path, ".bmp")) {
    // Zero defaults: if the probe sets nothing, the result is a 0 x 0 image with one channel.
    int32_t w = 0, h = 0;
    uint32_t planes = 0, bitsPerPlane = 0;
    ProbeBmp(path, w, h, planes, bitsPerPlane);
    // A BMP holds 8-bit samples: one for a palette image, three for 24 bits; a top-down file has
    // a negative height.
    width = w < 0 ? 0u : static_cast<uint32_t>(w);
    // Negating in unsigned arithmetic turns -480 into 480 and stays defined for the smallest
    // int32_t, whose positive value does not fit the signed type.
    height = h < 0 ? 0u - static_cast<uint32_t>(h) : static_cast<uint32_t>(h);
    channels = bitsPerPlane >= 24 ? 3 : 1;
    bits = 8;
  } else if (HasExtension(path, ".tif") || HasExtension(path, ".tiff")) {
    ProbeTiff(path, width, height, channels, bits);
  }
  return VEXA_OK;
}
