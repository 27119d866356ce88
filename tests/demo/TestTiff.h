// Opens a TIFF for writing through libtiff with the tags every test image carries (size,
// samples, planar configuration and the matching photometric interpretation).
#pragma once
#include <tiffio.h>

#include <cstdint>
#include <string>

inline TIFF* CreateTestTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bitsPerSample,
                            uint16_t samplesPerPixel, uint16_t planar = PLANARCONFIG_CONTIG) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return nullptr;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  return t;
}
