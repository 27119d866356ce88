// Loading the images an encoding run takes: one file, or every file a folder mask matches.
#pragma once
#include <string>
#include <vector>

#include "core/vexaStatus.h"
#include "demo/HostRecord.h"
#include "demo/VexaAllocator.h"

using HostImage = Image<VexaAllocator>;

// The surface format an image of `bits` per sample and `channels` is imported as: up to 8 bits
// I8/RGB8, then I10, I12/RGB12 (9 to 12 bits in colour), I14, I16/RGB16 (13 to 16 bits in colour);
// more than 16 bits give I8.
vexaSurfaceFormat_t SurfaceFormatOfSamples(uint32_t bits, uint32_t channels);

// Reads one image file (.bmp/.dib, .pgm/.pgm16/.ppm/.ppm16, .tif/.tiff; .raw gives an empty
// image) into memory of the allocator. Every failure comes back as a status with its message on
// the standard error stream, thrown ones included (a malformed plain-text sample, a failed
// allocation): VEXA_IO_ERROR (unreadable or malformed file), VEXA_INVALID_FORMAT and
// VEXA_UNSUPPORTED_FORMAT (BMP variants), VEXA_UNSUPPORTED_FORMAT (unknown extension),
// VEXA_INSUFFICIENT_HOST_MEMORY. With timed, prints the read time on the standard output.
struct LoadedPixels {
  uint8_t* data = nullptr;  // owned by the caller on success
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  uint32_t bitsPerSample = 8;
  vexaSurfaceFormat_t surfaceFormat = VEXA_I8;
};
vexaStatus_t LoadPixels(const std::string& inputPath, BaseAllocator& allocator, LoadedPixels& pixels, bool timed);

// LoadPixels into an image record whose data comes from its own allocator. On failure the record
// keeps its names and loses its data.
template <class A>
vexaStatus_t LoadImage(const std::string& inputPath, const std::string& outputName, Image<A>& image, bool timed) {
  image.inputName = inputPath;
  image.outputName = outputName;
  image.data.reset();
  A allocator;
  LoadedPixels pixels;
  const vexaStatus_t status = LoadPixels(inputPath, allocator, pixels, timed);
  if (status != VEXA_OK) return status;
  image.data.reset(pixels.data);
  image.width = pixels.width;
  image.height = pixels.height;
  image.pitch = pixels.pitch;
  image.bitsPerSample = pixels.bitsPerSample;
  image.surfaceFormat = pixels.surfaceFormat;
  return VEXA_OK;
}

// Loads every file the mask matches, in name order; file i gets the output name of the template
// with its "*" replaced by i. No file: "No input files found" and VEXA_IO_ERROR. The first image
// that fails to load ends the run with its status.
vexaStatus_t LoadImageFolder(const std::string& mask, const std::string& outputTemplate,
                             std::vector<HostImage>& images);
