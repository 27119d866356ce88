// BMP: 8-bit with a grey palette and 24-bit, uncompressed, bottom-up or top-down.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "demo/FileUtils.h"
#include "demo/ImageBuffer.h"
#include "demo/ImageFiles.h"
#include "demo/LittleEndianFile.h"

namespace {

// Header fields in host byte order, taken from the file's first 54 bytes: 14 of file header and 40
// of information header.
struct BmpHeaders {
  uint16_t bfType = 0;
  uint32_t bfSize = 0, bfOffBits = 0;
  uint32_t biSize = 0;
  int32_t biWidth = 0, biHeight = 0;
  uint16_t biPlanes = 0, biBitCount = 0;
  uint32_t biCompression = 0, biSizeImage = 0, biClrUsed = 0;
};

// Bytes are joined low first, whatever the host's byte order: 0x42, 0x4D gives 0x4D42, the "BM"
// signature.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Fields are picked by file offset rather than read straight into the struct, whose alignment
// padding would shift them. A file shorter than 54 bytes fails.
bool ReadHeaders(FILE* f, BmpHeaders& h) {
  uint8_t b[54];
  if (std::fread(b, 1, sizeof(b), f) != sizeof(b)) return false;
  h.bfType = U16(b);
  h.bfSize = U32(b + 2);
  h.bfOffBits = U32(b + 10);
  h.biSize = U32(b + 14);
  h.biWidth = static_cast<int32_t>(U32(b + 18));
  h.biHeight = static_cast<int32_t>(U32(b + 22));
  h.biPlanes = U16(b + 26);
  h.biBitCount = U16(b + 28);
  h.biCompression = U32(b + 30);
  h.biSizeImage = U32(b + 34);
  h.biClrUsed = U32(b + 46);
  return true;
}

}  // namespace

// The result is 0 in every case; a file that cannot be opened or is too short shows as four zeros.
// The height keeps its sign, negative for top-down files.
int ProbeBmp(const std::string& path, int32_t& width, int32_t& height, uint32_t& planes, uint32_t& bitsPerPlane) {
  width = height = 0;
  planes = bitsPerPlane = 0;
  File f(std::fopen(path.c_str(), "rb"));
  BmpHeaders h;
  if (!f || !ReadHeaders(f.get(), h)) return 0;
  width = h.biWidth;
  height = h.biHeight;
  planes = h.biPlanes;
  bitsPerPlane = h.biPlanes ? h.biBitCount / h.biPlanes : 0;
  return 0;
}

// Returns 0 on success, 2 for a file that is unreadable or contradicts itself, 3 for a depth,
// compression, width or coloured palette that is not accepted. The caller's outputs are set only
// after the last row is read, so a failure leaves them untouched.
int LoadBmp(uint8_t*& buffer, BaseAllocator& allocator, uint32_t& height, uint32_t& width, uint32_t& pitch,
            uint32_t& channels, const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  BmpHeaders h;
  if (!f || !ReadHeaders(f.get(), h)) return 2;
  const int64_t fileSize = GetFileSize(path);

  // A used count of 0 means a full palette, 256 entries at 8 bits; 24-bit files get none.
  const uint64_t entries = h.biBitCount < 16 ? (h.biClrUsed ? h.biClrUsed : (1ull << h.biBitCount)) : 0;
  // File rows are padded to 4 bytes: 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16 bytes for
  // 15 of data.
  const uint64_t rowBytes = (static_cast<uint64_t>(h.biBitCount) * static_cast<uint64_t>(h.biWidth > 0 ? h.biWidth : 0) + 31) / 32 * 4;
  // Widened before the sign change, because negating the smallest int32_t would overflow.
  const uint64_t rows = h.biHeight < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(h.biHeight)) : static_cast<uint64_t>(h.biHeight);
  const bool topDown = h.biHeight < 0;

  if (h.bfType != 0x4D42) return 2;
  if ((h.biBitCount != 8 && h.biBitCount != 24) || h.biCompression != 0 || h.biWidth < 1) return 3;
  // The palette follows the information header, whose size the header itself gives.
  const uint64_t paletteOffset = 14ull + h.biSize;
  // Both the sizes the header claims and the real file length must cover the pixels before memory
  // is allocated for them. The limit of 256 entries keeps the palette loop inside grey.
  if (h.biSize < 40 || rows == 0 || entries > 256 || (h.biSizeImage != 0 && h.biSizeImage < rowBytes * rows) ||
      h.bfOffBits < paletteOffset + 4 * entries || h.bfSize < 54 + 4 * entries + rowBytes * rows ||
      fileSize < 0 || static_cast<uint64_t>(fileSize) < h.bfOffBits + rowBytes * rows)
    return 2;

  // Indices past the palette read as black.
  uint8_t grey[256] = {};
  // identity holds only for a full palette that maps each index to itself; the rows then need no
  // lookup.
  bool isGrey = true, identity = entries == 256;
  if (entries) {
    std::vector<uint8_t> palette(4 * entries);
    if (std::fseek(f.get(), static_cast<long>(paletteOffset), SEEK_SET) != 0 ||
        std::fread(palette.data(), 1, palette.size(), f.get()) != palette.size())
      return 2;
    for (uint64_t i = 0; i < entries; ++i) {
      const uint8_t* e = &palette[4 * i];
      if (e[0] != e[1] || e[1] != e[2]) isGrey = false;
      if (e[0] != i || e[1] != i || e[2] != i) identity = false;
      grey[i] = e[0];
    }
    if (!isGrey) return 3;
  }

  const uint32_t ch = h.biBitCount == 8 ? 1 : 3;
  const uint32_t rowPitch = ImageRowPitch(static_cast<uint64_t>(h.biWidth), ch, 1);
  if (rowPitch == 0 || rows > 0xFFFFFFFFull) return 2;
  ImageBuffer out(allocator, static_cast<uint64_t>(rowPitch) * rows);
  out.ClearPadding(static_cast<uint64_t>(h.biWidth) * ch, rowPitch, rows);
  // The memory pitch may differ from the file's row length, so each row is read whole here and
  // just its pixel bytes are copied on.
  std::vector<uint8_t> fileRow(rowBytes);
  // The header may leave a gap between palette and pixels, so the read position is set explicitly.
  if (std::fseek(f.get(), static_cast<long>(h.bfOffBits), SEEK_SET) != 0) return 2;
  const uint64_t copyBytes = static_cast<uint64_t>(h.biWidth) * ch;
  for (uint64_t r = 0; r < rows; ++r) {
    if (std::fread(fileRow.data(), 1, rowBytes, f.get()) != rowBytes) return 2;
    // Bottom-up files start with the lowest row: of 4 rows, the first one read lands in row 3.
    uint8_t* dst = out.get() + (topDown ? r : rows - 1 - r) * rowPitch;
    std::memcpy(dst, fileRow.data(), copyBytes);
    if (ch == 1 && !identity)
      for (uint64_t x = 0; x < copyBytes; ++x) dst[x] = grey[dst[x]];
  }
  height = static_cast<uint32_t>(rows);
  width = static_cast<uint32_t>(h.biWidth);
  pitch = rowPitch;
  channels = ch;
  // From here the caller owns the buffer, which came from its own allocator.
  buffer = out.release();
  return 0;
}

// Returns true on failure. Fewer than two channels give an 8-bit file with a grey palette,
// otherwise 24-bit pixels are written, so data then needs three channels.
bool SaveBmp(const std::string& path, const uint8_t* data, uint32_t channels, uint32_t height, uint32_t width,
             uint32_t pitch) {
  const uint64_t rowBytes = (static_cast<uint64_t>(channels) * width + 3) / 4 * 4;
  const bool grey = channels < 2;
  const uint64_t imageBytes = rowBytes * height;
  // The header's size fields have 32 bits; 1078 is 54 header bytes plus a 1024-byte palette.
  // Testing before fopen leaves an existing file alone.
  if (imageBytes + 1078 > 0xFFFFFFFFull) return true;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return true;
  FILE* o = f.get();
  bool ok = std::fwrite("BM", 1, 2, o) == 2 && PutU32(o, static_cast<uint32_t>(imageBytes + (grey ? 1024 : 0) + 54)) &&
            PutU32(o, 0) && PutU32(o, grey ? 1078 : 54);
  ok = ok && PutU32(o, 40) && PutU32(o, width) && PutU32(o, height) && PutU16(o, 1) && PutU16(o, grey ? 8 : 24) &&
       PutU32(o, 0) && PutU32(o, static_cast<uint32_t>(imageBytes)) && PutU32(o, 0) && PutU32(o, 0) &&
       PutU32(o, grey ? 256 : 0) && PutU32(o, grey ? 256 : 0);
  for (int i = 0; ok && grey && i < 256; ++i) {
    uint8_t e[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    ok = std::fwrite(e, 1, 4, o) == 4;
  }
  // Only the pixel bytes are overwritten per row, so the padding is written as zeros.
  std::vector<uint8_t> row(rowBytes, 0);
  const uint64_t dataBytes = static_cast<uint64_t>(channels) * width;
  // Runs from height - 1 down to 0, as a positive height stores the bottom row first; the test
  // before the decrement ends the unsigned count.
  for (uint32_t y = height; ok && y-- > 0;) {
    std::memcpy(row.data(), data + static_cast<uint64_t>(y) * pitch, dataBytes);
    ok = std::fwrite(row.data(), 1, rowBytes, o) == rowBytes;
  }
  // CloseWrittenFile closes the stream itself, so f must give it up first or it would be closed
  // twice.
  return !CloseWrittenFile(f.release(), ok, path);
}
