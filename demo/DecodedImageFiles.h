// The image files of a decoding run: writing each decoded image by its extension, and probing the
// first input image's size and samples.
#pragma once
#include <cstdint>
#include <string>

#include "core/SurfaceFormat.h"
#include "core/vexaStatus.h"

// Writes a decoded image as BMP, PGM/PPM or TIFF by the path's extension; messages on the
// standard error stream. A PGM path for a colour image becomes .ppm and a PPM path for a grey one
// .pgm ("Unappropriate output file format. Set to PPM/PGM"): `path` is changed in place to the
// name written. bits 0 means the format's bit depth. VEXA_UNSUPPORTED_FORMAT for 16-bit samples
// to BMP and for other extensions, VEXA_IO_ERROR when the file cannot be written.
vexaStatus_t SaveDecodedImage(std::string& path, const uint8_t* data, vexaSurfaceFormat_t format, uint32_t bits,
                              uint32_t pitch, uint32_t width, uint32_t height);

// Size and samples of the first image (the path, or the first file the mask matches) from its
// header: channels 1 or 3 and bits per sample. Extensions other than .pgm/.ppm/.bmp/.tif/.tiff
// leave the outputs untouched. VEXA_IO_ERROR only for a mask that matches nothing.
vexaStatus_t ProbeFirstImage(const std::string& pathOrMask, bool folderMode, uint32_t& width, uint32_t& height,
                             uint32_t& channels, uint32_t& bits);
