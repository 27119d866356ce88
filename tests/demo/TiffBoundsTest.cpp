// The TIFF reader against the layouts real writers produce (strips, tiles overhanging the image,
// each codec) and against hostile headers: tile and strip sizes, counts, offsets and
// compression bombs must each end in a clear refusal while the reader runs under a tight
// address-space limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "demo/ImageFiles.h"
#include "tests/ScratchFolder.h"
#include "tests/demo/TestTiff.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TiffBounds : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }
  std::string Write(const std::string& name, const Bytes& bytes) const { return scratch_.Write(name, bytes); }
  ScratchFolder scratch_{"vexa_tiffbounds"};
};

uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 29); }

// Writes a w x h image through libtiff in the given layout and codec.
void WriteWithLibtiff(const std::string& path, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps, uint16_t compression,
                      uint32_t tile, uint32_t rowsPerStrip) {
  TIFF* t = CreateTestTiff(path, w, h, bps, spp);
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  const uint32_t bytes = bps / 8u;
  auto put = [&](uint8_t* p, uint32_t x, uint32_t y) {
    for (uint32_t c = 0; c < spp; ++c) {
      const uint16_t v = bytes == 2 ? static_cast<uint16_t>(Sample(x, y, c) * 257) : Sample(x, y, c);
      if (bytes == 2) {
        std::memcpy(p + (c * 2), &v, 2);
      } else {
        p[c] = static_cast<uint8_t>(v);
      }
    }
  };
  if (tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    Bytes buffer(static_cast<size_t>(TIFFTileSize(t)));
    for (uint32_t y0 = 0; y0 < h; y0 += tile) {
      for (uint32_t x0 = 0; x0 < w; x0 += tile) {
        std::fill(buffer.begin(), buffer.end(), 0);
        for (uint32_t y = y0; y < std::min(h, y0 + tile); ++y)
          for (uint32_t x = x0; x < std::min(w, x0 + tile); ++x)
            put(&buffer[((y - y0) * tile + (x - x0)) * spp * bytes], x, y);
        ASSERT_GE(TIFFWriteTile(t, buffer.data(), x0, y0, 0, 0), 0);
      }
    }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    Bytes row(static_cast<size_t>(w) * spp * bytes);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) put(&row[x * spp * bytes], x, y);
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
  }
  TIFFClose(t);
}

TEST_F(TiffBounds, EveryLayoutAndCodecOfRealWritersLoads) {
  struct Case {
    uint32_t w, h;
    uint16_t spp, bps, compression;
    uint32_t tile, rowsPerStrip;
  } cases[] = {
      {40, 40, 1, 8, COMPRESSION_NONE, 0, 7},       {40, 40, 3, 8, COMPRESSION_LZW, 0, 40},
      {37, 23, 1, 16, COMPRESSION_DEFLATE, 0, 5},   {40, 40, 3, 8, COMPRESSION_ADOBE_DEFLATE, 256, 0},
      {33, 17, 3, 16, COMPRESSION_PACKBITS, 16, 0}, {40, 40, 1, 8, COMPRESSION_NONE, 16, 0},
      {1, 1, 1, 8, COMPRESSION_LZW, 16, 0},         {64, 3, 1, 8, COMPRESSION_PACKBITS, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.spp << " " << c.bps << " bits, codec "
                                    << c.compression << ", tile " << c.tile << ", rows per strip " << c.rowsPerStrip);
    const std::string path = Path("valid.tif");
    WriteWithLibtiff(path, c.w, c.h, c.spp, c.bps, c.compression, c.tile, c.rowsPerStrip);
    MallocAllocator alloc;
    uint8_t* buffer = nullptr;
    uint32_t w = 0, pitch = 0, h = 0, bps = 0, spp = 0;
    ASSERT_TRUE(LoadTiff(path, buffer, alloc, w, pitch, h, bps, spp));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    const uint32_t bytes = c.bps / 8u;
    int wrong = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        for (uint32_t ch = 0; ch < c.spp; ++ch) {
          const uint8_t* p = buffer + y * pitch + (x * c.spp + ch) * bytes;
          const uint32_t got = bytes == 2 ? static_cast<uint32_t>(p[0] | p[1] << 8) : p[0];
          const uint32_t want = bytes == 2 ? Sample(x, y, ch) * 257u : Sample(x, y, ch);
          wrong += got != want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    alloc.Free(buffer);
  }
}

// A little-endian TIFF built field by field: the pixel data at offset 8, then one IFD whose
// arrays follow it. Entries given as `raw` keep their count and value field exactly.
struct Entry {
  uint16_t tag, type;
  std::vector<uint32_t> values;
  bool raw = false;
  uint32_t rawCount = 0, rawValue = 0;
};

Bytes BuildTiff(const Bytes& data, std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  Bytes out(8 + data.size(), 0);
  out[0] = out[1] = 'I';
  out[2] = 42;
  std::copy(data.begin(), data.end(), out.begin() + 8);
  auto put16 = [](Bytes& b, uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); };
  if (out.size() % 2) out.push_back(0);
  const uint32_t ifd = static_cast<uint32_t>(out.size());
  out[4] = ifd & 0xFF, out[5] = (ifd >> 8) & 0xFF, out[6] = (ifd >> 16) & 0xFF, out[7] = ifd >> 24;
  uint32_t arrays = ifd + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  Bytes tail;
  put16(out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(out, e.tag);
    put16(out, e.type);
    const uint32_t size = e.type == 3 ? 2 : 4;
    if (e.raw) {
      put32(out, e.rawCount);
      put32(out, e.rawValue);
      continue;
    }
    put32(out, static_cast<uint32_t>(e.values.size()));
    Bytes field;
    for (uint32_t v : e.values) size == 2 ? put16(field, v) : put32(field, v);
    if (field.size() <= 4) {
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    } else {
      put32(out, arrays + static_cast<uint32_t>(tail.size()));
      tail.insert(tail.end(), field.begin(), field.end());
    }
  }
  put32(out, 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

constexpr uint16_t SHORT = 3, LONG = 4;

// A grey 8-bit image in strips (tags 273/278/279) or tiles (322..325).
std::vector<Entry> Layout(uint32_t w, uint32_t h, uint16_t compression, std::vector<uint32_t> offsets,
                          std::vector<uint32_t> counts, uint32_t rowsPerStrip, uint32_t tw = 0, uint32_t th = 0) {
  std::vector<Entry> e = {{256, LONG, {w}},  {257, LONG, {h}},  {258, SHORT, {8}}, {259, SHORT, {compression}},
                          {262, SHORT, {1}}, {277, SHORT, {1}}, {284, SHORT, {1}}};
  if (tw) {
    e.push_back({322, LONG, {tw}});
    e.push_back({323, LONG, {th}});
    e.push_back({324, LONG, offsets});
    e.push_back({325, LONG, counts});
  } else {
    e.push_back({273, LONG, offsets});
    e.push_back({278, LONG, {rowsPerStrip}});
    e.push_back({279, LONG, counts});
  }
  return e;
}

// The raw bytes of a deflate stream of zeros, as libtiff writes it.
Bytes ZeroDeflateStream(const std::string& scratch) {
  TIFF* t = CreateTestTiff(scratch, 1024, 64, 8, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64u);
  Bytes zeros(1024 * 64, 0);
  TIFFWriteEncodedStrip(t, 0, zeros.data(), static_cast<tmsize_t>(zeros.size()));
  TIFFClose(t);
  t = TIFFOpen(scratch.c_str(), "r");
  Bytes raw(static_cast<size_t>(TIFFGetStrileByteCount(t, 0)));
  TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  TIFFClose(t);
  return raw;
}

// Runs LoadTiff in a child whose address space may grow by `limit` bytes at most; returns the
// child's standard error, and whether it ended normally with the loader refusing the file.
bool RefusedWithinLimit(const std::string& path, uint64_t limit, std::string& err) {
  const std::string errPath = path + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t bound = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + limit;
    const rlimit rl{bound, bound};
    if (setrlimit(RLIMIT_AS, &rl) != 0 || !std::freopen(errPath.c_str(), "w", stderr)) _exit(3);
    MallocAllocator alloc;
    uint8_t* buffer = nullptr;
    uint32_t w = 0, p = 0, h = 0, bps = 0, spp = 0;
    const bool loaded = LoadTiff(path, buffer, alloc, w, p, h, bps, spp);
    std::fflush(stderr);
    _exit(loaded ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(errPath);
  err.assign(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(TiffBounds, HostileHeadersEndInAClearErrorWithinAMemoryBound) {
  const Bytes zeros(1600, 0);  // a 40 x 40 grey image
  const Bytes stream = ZeroDeflateStream(Path("scratch.tif"));
  const uint32_t n = static_cast<uint32_t>(stream.size());
  const std::vector<uint32_t> bombOffsets(3750, 8), bombCounts(3750, n);
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;  // in our own message; null where libtiff itself refuses the header
  } cases[] = {
      {"tile width 2^28", BuildTiff(zeros, Layout(40, 40, 1, {8, 8, 8}, {512, 512, 512}, 0, 1u << 28, 16)),
       "tiles larger than the image"},
      {"tile width 2^31", BuildTiff(zeros, Layout(40, 40, 1, {8, 8, 8}, {512, 512, 512}, 0, 1u << 31, 16)), nullptr},
      {"tile length 2^32-1", BuildTiff(zeros, Layout(40, 40, 1, {8, 8, 8}, {512, 512, 512}, 0, 16, 0xFFFFFFFFu)),
       nullptr},
      {"tile offsets past the end",
       BuildTiff(zeros, Layout(40, 40, 1, std::vector<uint32_t>(9, 1000000), std::vector<uint32_t>(9, 256), 0, 16, 16)),
       "past the end of the file"},
      {"tile byte counts past the end",
       BuildTiff(zeros,
                 Layout(40, 40, 1, std::vector<uint32_t>(9, 8), std::vector<uint32_t>(9, 0xFFFFFFF0u), 0, 16, 16)),
       nullptr},
      {"tiles sharing their bytes",
       BuildTiff(Bytes(256, 0),
                 Layout(40, 40, 1, std::vector<uint32_t>(9, 8), std::vector<uint32_t>(9, 256), 0, 16, 16)),
       "more bytes than the file"},
      {"tile count short", BuildTiff(zeros, Layout(40, 40, 1, {8}, {1600}, 0, 16, 16)), nullptr},
      {"strip offset past the end", BuildTiff(zeros, Layout(40, 40, 1, {100000}, {1600}, 40)), nullptr},
      {"strip count short", BuildTiff(zeros, Layout(40, 40, 1, {8}, {1600}, 1)), nullptr},
      {"strips sharing their bytes",
       BuildTiff(Bytes(40, 0), Layout(40, 40, 1, std::vector<uint32_t>(40, 8), std::vector<uint32_t>(40, 40), 1)),
       "more bytes than the file"},
      {"uncompressed strip shorter than the image", BuildTiff(Bytes(800, 0), Layout(40, 40, 1, {8}, {800}, 40)),
       nullptr},
      {"packbits beyond its largest expansion", BuildTiff(Bytes(20, 0), Layout(40, 40, 32773, {8}, {20}, 40)),
       "does not fit the file"},
      {"60000 x 60000 deflate strips sharing one zero stream",
       BuildTiff(stream, Layout(60000, 60000, 8, bombOffsets, bombCounts, 16)), "more bytes than the file"},
      {"60000 x 60000 from one short deflate stream", BuildTiff(stream, Layout(60000, 60000, 8, {8}, {n}, 60000)),
       "does not fit the file"},
      {"60000 x 60000 lzw bytes", BuildTiff(Bytes(4096, 0x80), Layout(60000, 60000, 5, {8}, {4096}, 60000)),
       "does not fit the file"},
      {"width beyond what the encoder takes", BuildTiff(zeros, Layout(65536, 1, 1, {8}, {1600}, 1)),
       "larger than 65535"},
  };
  // Samples that are not plain grey or RGB values.
  auto with = [&](std::vector<Entry> e, uint16_t tag, std::vector<uint32_t> values) {
    for (Entry& x : e)
      if (x.tag == tag) x.values = values, tag = 0;
    if (tag) e.push_back({tag, SHORT, values});
    return e;
  };
  const std::vector<Entry> grey = Layout(40, 40, 1, {8}, {1600}, 40);
  const std::vector<uint32_t> colourMap(768, 0);
  const struct {
    const char* name;
    std::vector<Entry> entries;
    const char* reason;
  } samples[] = {
      {"colour-map indices", with(with(grey, 262, {3}), 320, colourMap), "only grey (black is zero) and RGB"},
      {"white is zero", with(grey, 262, {0}), "only grey (black is zero) and RGB"},
      {"signed samples", with(grey, 339, {2}), "only unsigned integer samples"},
  };
  // A StripOffsets array of 2^30 entries that lies past the end of the file.
  std::vector<Entry> hugeArray = Layout(40, 40, 1, {8}, {1600}, 40);
  for (Entry& e : hugeArray)
    if (e.tag == 273) e.raw = true, e.rawCount = 1u << 30, e.rawValue = 0x10000000;
  const Bytes hugeArrayFile = BuildTiff(zeros, hugeArray);

  auto check = [&](const char* name, const Bytes& file, const char* reason) {
    SCOPED_TRACE(name);
    const std::string path = Write("hostile.tif", file);
    std::string err;
    EXPECT_TRUE(RefusedWithinLimit(path, uint64_t{256} << 20, err)) << err;
    EXPECT_FALSE(err.empty());  // every refusal says why
    if (reason) {
      EXPECT_NE(err.find(reason), std::string::npos) << err;
    }
  };
  for (const Case& c : cases) check(c.name, c.file, c.reason);
  for (const auto& c : samples) check(c.name, BuildTiff(zeros, c.entries), c.reason);
  check("strip offsets array of 2^30 entries", hugeArrayFile, nullptr);
}

}  // namespace
