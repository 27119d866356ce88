// TIFF: read through libtiff (8 or 16 bits, 1 or 3 interleaved samples, strips or tiles);
// written by us as one uncompressed little-endian strip.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "demo/FileUtils.h"
#include "demo/ImageBuffer.h"
#include "demo/ImageFiles.h"
#include "demo/LittleEndianFile.h"

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's warnings (unknown tags and the like) are noise for a converter; its errors still show.
void IgnoreWarning(const char*, const char*, va_list) {}

Tiff Open(const std::string& path) {
  TIFFSetWarningHandler(IgnoreWarning);
  return Tiff(TIFFOpen(path.c_str(), "r"));
}

uint32_t Field32(TIFF* t, ttag_t tag) {
  uint32_t v = 0;
  return TIFFGetField(t, tag, &v) ? v : 0;
}

bool Refuse(const std::string& path, const char* why) {
  std::fprintf(stderr, "Unsupported TIFF file %s: %s\n", path.c_str(), why);
  return false;
}

}  // namespace

void ProbeTiff(const std::string& path, uint32_t& width, uint32_t& height, uint32_t& samplesPerPixel,
               uint32_t& bitsPerSample) {
  Tiff t = Open(path);
  if (!t) return;
  width = Field32(t.get(), TIFFTAG_IMAGEWIDTH);
  height = Field32(t.get(), TIFFTAG_IMAGELENGTH);
  uint16_t spp = 0, bps = 0;
  samplesPerPixel = TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp) ? spp : 0;
  bitsPerSample = TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps) ? bps : 0;
}

bool LoadTiff(const std::string& path, uint8_t*& buffer, BaseAllocator& allocator, uint32_t& width, uint32_t& pitch,
              uint32_t& height, uint32_t& bitsPerSample, uint32_t& samplesPerPixel) {
  Tiff t = Open(path);
  if (!t) return false;
  TIFF* tif = t.get();
  int directories = TIFFNumberOfDirectories(tif);
  if (directories > 1) {
    std::fprintf(stderr, "Number of directories more than 1 (%d)\n", directories);
    return false;
  }
  uint16_t spp = 0, bps = 0, planar = 0, compression = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const uint64_t w = Field32(tif, TIFFTAG_IMAGEWIDTH), h = Field32(tif, TIFFTAG_IMAGELENGTH);
  if (w == 0 || h == 0) return Refuse(path, "no image size");
  if (bps != 8 && bps != 16) return Refuse(path, "only 8 or 16 bits per sample are read");
  if (spp != 1 && spp != 3) return Refuse(path, "only 1 or 3 samples per pixel are read");
  if (planar != PLANARCONFIG_CONTIG) return Refuse(path, "only interleaved samples are read");

  const uint64_t bytes = bps / 8;
  const uint64_t rowBytes = w * spp * bytes;
  const uint32_t rowPitch = ImageRowPitch(w, spp, bytes);
  // Uncompressed pixels must be in the file; compressed ones may expand, but not without bound.
  const int64_t fileSize = GetFileSize(path);
  const uint64_t limit = compression == COMPRESSION_NONE ? static_cast<uint64_t>(fileSize)
                                                         : static_cast<uint64_t>(fileSize) * 4096 + (1u << 20);
  if (rowPitch == 0 || fileSize < 0 || rowBytes * h > limit) return Refuse(path, "image size does not fit the file");

  ImageBuffer out(allocator, static_cast<uint64_t>(rowPitch) * h);
  out.ClearPadding(rowBytes, rowPitch, h);
  if (TIFFIsTiled(tif)) {
    const uint64_t tw = Field32(tif, TIFFTAG_TILEWIDTH), th = Field32(tif, TIFFTAG_TILELENGTH);
    const tmsize_t tileSize = TIFFTileSize(tif), tileRow = TIFFTileRowSize(tif);
    if (tw == 0 || th == 0 || tileSize <= 0 || tileRow <= 0 || static_cast<uint64_t>(tileRow) < tw * spp * bytes ||
        static_cast<uint64_t>(tileSize) < static_cast<uint64_t>(tileRow) * th)
      return Refuse(path, "invalid tile layout");
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    for (uint64_t y = 0; y < h; y += th) {
      for (uint64_t x = 0; x < w; x += tw) {
        if (TIFFReadTile(tif, tile.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0) < 0)
          return Refuse(path, "a tile cannot be read");
        const uint64_t copy = std::min<uint64_t>(w - x, tw) * spp * bytes;
        for (uint64_t line = 0; line < th && y + line < h; ++line)
          std::memcpy(out.get() + (y + line) * rowPitch + x * spp * bytes, tile.data() + line * tileRow, copy);
      }
    }
  } else {
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || static_cast<uint64_t>(lineSize) < rowBytes) return Refuse(path, "invalid scanline size");
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    for (uint64_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0)
        return Refuse(path, "a scanline cannot be read");
      std::memcpy(out.get() + y * rowPitch, line.data(), rowBytes);
    }
  }
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  pitch = rowPitch;
  bitsPerSample = bps;
  samplesPerPixel = spp;
  buffer = out.release();
  return true;
}

int SaveTiff(const std::string& path, const uint8_t* data, uint32_t width, uint32_t pitch, uint32_t height,
             uint32_t bytesPerSample, uint32_t channels) {
  const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerSample * channels;
  const uint64_t s = rowBytes * height;
  if (s + 8 + 2 + 96 + 4 > 0xFFFFFFFFull) return 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const uint8_t mark[4] = {0x49, 0x49, 0x2A, 0x00};
  bool ok = std::fwrite(mark, 1, 4, f) == 4 && PutU32(f, static_cast<uint32_t>(8 + s));
  for (uint32_t y = 0; ok && y < height; ++y)
    ok = std::fwrite(data + static_cast<uint64_t>(y) * pitch, 1, rowBytes, f) == rowBytes;
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint16_t SHORT = 3, LONG = 4;
  // Grey images are BlackIsZero so that every reader takes them.
  const Entry entries[8] = {{256, LONG, width},
                            {257, LONG, height},
                            {258, SHORT, 8 * bytesPerSample},
                            {262, SHORT, channels == 3 ? 2u : 1u},
                            {273, LONG, 8},
                            {277, SHORT, channels},
                            {278, LONG, height},
                            {279, LONG, static_cast<uint32_t>(s)}};
  ok = ok && PutU16(f, 8);
  for (const Entry& e : entries) {
    ok = ok && PutU16(f, e.tag) && PutU16(f, e.type) && PutU32(f, 1);
    // A SHORT value sits in the first two bytes of the value field.
    ok = ok && (e.type == SHORT ? PutU16(f, static_cast<uint16_t>(e.value)) && PutU16(f, 0) : PutU32(f, e.value));
  }
  ok = ok && PutU32(f, 0);
  ok = (std::fclose(f) == 0) && ok;
  return ok ? 1 : 0;
}
