// TIFF: read through libtiff (8 or 16 bits, 1 or 3 interleaved samples, strips or tiles);
// written by us as one uncompressed little-endian strip.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "dataTransfer/MemoryAdapter.h"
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

// libtiff's own buffers (raw strips and tiles, tag arrays) are bounded by what the file can hold,
// so a header that asks for more fails inside libtiff instead of taking the memory.
constexpr int64_t kLibtiffAllocationSlack = int64_t{64} << 20;

Tiff Open(const std::string& path) {
  TIFFSetWarningHandler(IgnoreWarning);
  const int64_t fileSize = GetFileSize(path);
  if (fileSize < 0) return nullptr;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(fileSize + kLibtiffAllocationSlack));
  Tiff t(TIFFOpenExt(path.c_str(), "r", options));
  TIFFOpenOptionsFree(options);
  return t;
}

uint32_t Field32(TIFF* t, ttag_t tag) {
  uint32_t v = 0;
  return TIFFGetField(t, tag, &v) ? v : 0;
}

bool Refuse(const std::string& path, const char* why) {
  std::fprintf(stderr, "Unsupported TIFF file %s: %s\n", path.c_str(), why);
  return false;
}

// The most bytes one compressed byte can stand for in each codec (PackBits: 2 bytes code a run
// of 128; deflate: about 1032; LZW: 12-bit codes of strings that grow by one byte per code;
// JPEG: a few bits per 8 x 8 block); any other codec gets the loosest of them.
uint64_t MaxExpansion(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1100;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return 1024;
    case COMPRESSION_LZW:
      return 2048;
    default:
      return 4096;
  }
}

// The layout of strips or tiles, checked against the image and the file before any pixel is
// decoded.
struct Layout {
  bool tiled = false;
  uint64_t tileWidth = 0, tileLength = 0;  // tiles; strips are image-wide, rowsPerStrip long
  uint64_t rowsPerStrip = 0;
  uint64_t rowBytes = 0;  // of one strip row or one tile row
  uint32_t count = 0;     // strips or tiles
};

// A tile may overhang the image (writers use fixed tile sizes), but not by more than this.
constexpr uint64_t kMaxTileOverhang = 1024;

uint64_t RoundUp16(uint64_t v) { return (v + 15) / 16 * 16; }

const char* CheckLayout(TIFF* tif, uint64_t w, uint64_t h, uint64_t pixelBytes, uint16_t compression, uint64_t fileSize,
                        Layout& layout) {
  layout.tiled = TIFFIsTiled(tif) != 0;
  uint64_t decoded = 0;  // bytes the decoders must deliver for the image
  if (layout.tiled) {
    layout.tileWidth = Field32(tif, TIFFTAG_TILEWIDTH);
    layout.tileLength = Field32(tif, TIFFTAG_TILELENGTH);
    if (layout.tileWidth == 0 || layout.tileLength == 0) return "invalid tile size";
    if (layout.tileWidth > std::max(RoundUp16(w), kMaxTileOverhang) ||
        layout.tileLength > std::max(RoundUp16(h), kMaxTileOverhang))
      return "tiles larger than the image";
    layout.rowBytes = layout.tileWidth * pixelBytes;
    const uint64_t across = (w + layout.tileWidth - 1) / layout.tileWidth;
    const uint64_t down = (h + layout.tileLength - 1) / layout.tileLength;
    if (TIFFNumberOfTiles(tif) != across * down) return "tile count does not match the image";
    layout.count = TIFFNumberOfTiles(tif);
    // Only the tile rows inside the image are decoded.
    decoded = across * layout.rowBytes * h;
  } else {
    uint32_t rps = 0;
    layout.rowsPerStrip =
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps) && rps != 0 ? std::min<uint64_t>(rps, h) : h;
    layout.rowBytes = w * pixelBytes;
    const uint64_t strips = (h + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
    if (TIFFNumberOfStrips(tif) != strips) return "strip count does not match the image";
    layout.count = TIFFNumberOfStrips(tif);
    decoded = layout.rowBytes * h;
  }
  // Every strip or tile lies in the file, and together they are no larger than it: strips that
  // share their bytes cannot stand for more pixels than the file holds.
  uint64_t stored = 0;
  for (uint32_t i = 0; i < layout.count; ++i) {
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
    if (err) return "strip or tile offsets cannot be read";
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &err);
    if (err) return "strip or tile byte counts cannot be read";
    if (bytes == 0) return "a strip or tile has no data";
    if (offset > fileSize || bytes > fileSize - offset) return "a strip or tile lies past the end of the file";
    stored += bytes;
    if (stored > fileSize) return "strips or tiles hold more bytes than the file";
  }
  if (decoded > stored * MaxExpansion(compression)) return "image size does not fit the file";
  return nullptr;
}

// Reads the rows of every strip or tile that lie inside the image.
const char* ReadPixels(TIFF* tif, const Layout& layout, uint64_t w, uint64_t h, uint64_t pixelBytes, uint8_t* out,
                       uint64_t pitch) {
  if (layout.tiled) {
    const uint64_t tw = layout.tileWidth, th = layout.tileLength;
    std::vector<uint8_t> tile(static_cast<size_t>(layout.rowBytes * std::min(th, h)));
    for (uint64_t y = 0; y < h; y += th) {
      const uint64_t lines = std::min(th, h - y);
      for (uint64_t x = 0; x < w; x += tw) {
        const uint32_t index = TIFFComputeTile(tif, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0);
        const tmsize_t want = static_cast<tmsize_t>(lines * layout.rowBytes);
        if (TIFFReadEncodedTile(tif, index, tile.data(), want) != want) return "a tile cannot be read";
        const uint64_t copy = std::min(w - x, tw) * pixelBytes;
        for (uint64_t line = 0; line < lines; ++line)
          std::memcpy(out + (y + line) * pitch + x * pixelBytes, tile.data() + line * layout.rowBytes, copy);
      }
    }
    return nullptr;
  }
  // Row by row: no strip buffer, and the decoders stop at the image's last row.
  std::vector<uint8_t> line(static_cast<size_t>(layout.rowBytes));
  for (uint64_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) return "a scanline cannot be read";
    std::memcpy(out + y * pitch, line.data(), layout.rowBytes);
  }
  return nullptr;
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
  // What the encoder takes, from the header alone.
  uint16_t spp = 0, bps = 0, planar = 0, compression = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const uint64_t w = Field32(tif, TIFFTAG_IMAGEWIDTH), h = Field32(tif, TIFFTAG_IMAGELENGTH);
  if (w == 0 || h == 0) return Refuse(path, "no image size");
  if (w > MemoryAdapter::kMaxComponentSize || h > MemoryAdapter::kMaxComponentSize)
    return Refuse(path, "image larger than 65535 x 65535");
  if (bps != 8 && bps != 16) return Refuse(path, "only 8 or 16 bits per sample are read");
  if (spp != 1 && spp != 3) return Refuse(path, "only 1 or 3 samples per pixel are read");
  if (planar != PLANARCONFIG_CONTIG) return Refuse(path, "only interleaved samples are read");
  // Colour-map indices, inverted grey, other colour spaces and signed or floating-point samples
  // would be coded as if they were plain grey or RGB values. (CFA marks grey in files of older
  // writers.)
  uint16_t photometric = 0, sampleFormat = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric != PHOTOMETRIC_MINISBLACK &&
      photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_CFA)
    return Refuse(path, "only grey (black is zero) and RGB samples are read");
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (sampleFormat != SAMPLEFORMAT_UINT) return Refuse(path, "only unsigned integer samples are read");
  const uint64_t pixelBytes = spp * (bps / 8u);
  const uint64_t rowBytes = w * pixelBytes;
  const uint32_t rowPitch = ImageRowPitch(w, spp, bps / 8u);
  const tmsize_t lineSize = TIFFScanlineSize(tif);
  if (rowPitch == 0 || lineSize <= 0 || static_cast<uint64_t>(lineSize) != rowBytes)
    return Refuse(path, "invalid scanline size");

  const int64_t fileSize = GetFileSize(path);
  Layout layout;
  if (const char* why = CheckLayout(tif, w, h, pixelBytes, compression, fileSize < 0 ? 0 : fileSize, layout))
    return Refuse(path, why);

  ImageBuffer out(allocator, static_cast<uint64_t>(rowPitch) * h);
  out.ClearPadding(rowBytes, rowPitch, h);
  if (const char* why = ReadPixels(tif, layout, w, h, pixelBytes, out.get(), rowPitch)) return Refuse(path, why);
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
  return CloseWrittenFile(f, ok, path) ? 1 : 0;
}
