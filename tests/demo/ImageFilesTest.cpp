// Image file readers and writers: the layouts they produce, round trips through our own writers
// and libtiff, and hostile headers that must fail cleanly without leaking their buffer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/FileUtils.h"
#include "demo/ImageFiles.h"
#include "tests/ScratchFolder.h"
#include "tests/demo/TestTiff.h"

namespace fs = std::filesystem;

namespace {

// Counts what is outstanding, so a failing loader that kept (or lost) its buffer shows.
class CountingAllocator : public MallocAllocator {
 public:
  uint8_t* Allocate(uint64_t size) override {
    ++live;
    return MallocAllocator::Allocate(size);
  }
  void Free(void* p) override {
    --live;
    MallocAllocator::Free(p);
  }
  int live = 0;
};

using Bytes = std::vector<uint8_t>;

// The tests share one image slot: a load fills buffer_ and the size fields, and the test owns that
// buffer. A test that loads again has to free it and null the pointer first, or the old address is
// overwritten and the count in TearDown stays above zero.
class ImageFiles : public ::testing::Test {
 protected:
  // Releases the last image, then expects the count back at zero. A loader that failed but kept
  // its memory leaves buffer_ null and live at 1, and one that freed twice leaves live negative.
  void TearDown() override {
    if (buffer_) alloc_.Free(buffer_);
    EXPECT_EQ(alloc_.live, 0);
  }
  std::string Write(const std::string& name, const Bytes& bytes) { return scratch_.Write(name, bytes); }
  std::string Write(const std::string& name, const std::string& text) { return scratch_.Write(name, text); }
  Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Gives 1 on success and 0 on refusal. The sizes go in as width, pitch, height, while LoadBmp
  // takes height, width, pitch; they are all uint32_t, so the compiler accepts a swapped pair.
  int LoadPnmFile(const std::string& path) {
    return LoadPnm(path, buffer_, alloc_, width_, pitch_, height_, bits_, channels_);
  }
  // Gives 0 on success and a code above zero on refusal, the reverse of LoadPnmFile. bits_ is not
  // passed, so it keeps whatever an earlier load left there.
  int LoadBmpFile(const std::string& path) { return LoadBmp(buffer_, alloc_, height_, width_, pitch_, channels_, path); }
  // i counts samples and not pixels, so channel c of pixel x in a colour row is 3 * x + c. memcpy
  // reads the two bytes in host order without asking for an aligned address.
  uint16_t Sample16(uint32_t y, uint32_t i) {
    uint16_t v;
    std::memcpy(&v, buffer_ + y * pitch_ + 2 * i, 2);
    return v;
  }

  ScratchFolder scratch_{"vexa_images"};
  const fs::path dir_ = scratch_.path();
  CountingAllocator alloc_;
  uint8_t* buffer_ = nullptr;
  uint32_t width_ = 0, height_ = 0, pitch_ = 0, bits_ = 0, channels_ = 0;
};

// A negative height is written as it is and marks a top-down image. The pixels must already carry
// their row padding, as they are appended unchanged. biSize moves the palette, but the other
// fields stay at the offsets of a 40-byte info header.
Bytes Bmp(int32_t width, int32_t height, uint16_t bitCount, const Bytes& palette, const Bytes& pixels,
          uint32_t biSize = 40) {
  uint32_t entries = static_cast<uint32_t>(palette.size() / 4);
  uint32_t off = 14 + biSize + 4 * entries;
  // At least 54 bytes, because the fields below are written up to offset 49 even when biSize is 12
  // and off comes to 26.
  Bytes b(std::max<uint32_t>(off, 54), 0);
  auto put16 = [&](size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, off + static_cast<uint32_t>(pixels.size()));
  put32(10, off);
  put32(14, biSize);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, bitCount);
  // Zero in this field stands for the full 256 entries of an 8-bit image; a shorter palette has to
  // state its count, for instance 2.
  put32(46, bitCount == 8 && entries == 256 ? 0 : entries);
  std::copy(palette.begin(), palette.end(), b.begin() + 14 + biSize);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

Bytes GreyPalette(bool identity) {
  Bytes p;
  for (int i = 0; i < 256; ++i) {
    uint8_t v = identity ? i : 255 - i;
    p.insert(p.end(), {v, v, v, 0});
  }
  return p;
}

}  // namespace

TEST_F(ImageFiles, PnmVariants) {
  // maxval 1023: 10 bits, two bytes per sample, big-endian file swapped to host order.
  ASSERT_EQ(LoadPnmFile(Write("a.pgm", std::string("P5\n# c\n2 1\n1023\n") + std::string("\x03\xFF\x00\x01", 4))), 1);
  EXPECT_EQ(bits_, 10u);
  EXPECT_EQ(pitch_, 4u);
  EXPECT_EQ(Sample16(0, 0), 0x03FF);
  EXPECT_EQ(Sample16(0, 1), 0x0001);
  alloc_.Free(buffer_), buffer_ = nullptr;

  // P15: little-endian samples taken as they are.
  ASSERT_EQ(LoadPnmFile(Write("b.pgm", std::string("P15\n1 1\n65535\n") + std::string("\x34\x12", 2))), 1);
  EXPECT_EQ(bits_, 16u);
  EXPECT_EQ(Sample16(0, 0), 0x1234);
  alloc_.Free(buffer_), buffer_ = nullptr;

  // Plain text 3 x 2: one byte per sample, pitch 4.
  ASSERT_EQ(LoadPnmFile(Write("c.pgm", "P2\n3 2\n255\n1 2 3\n4 5 255\n")), 1);
  EXPECT_EQ(pitch_, 4u);
  // Compares the padding byte of both rows too, so the loader has to set it to 0 and not leave
  // what the allocator returned.
  EXPECT_EQ(Bytes(buffer_, buffer_ + 8), (Bytes{1, 2, 3, 0, 4, 5, 255, 0}));
  alloc_.Free(buffer_), buffer_ = nullptr;

  ASSERT_EQ(LoadPnmFile(Write("d.ppm", std::string("P6\n2 1\n255\n") + "abcdef")), 1);
  EXPECT_EQ(channels_, 3u);
  EXPECT_EQ(pitch_, 8u);
}

TEST_F(ImageFiles, PnmRefusals) {
  // The two binary sample cases miss by one: 03 FF is 1023 and passes, 04 00 is 1024; in the P16
  // file 00 10 is 4096 against 4095. Their string lengths, 16 and 19, cover header plus samples so
  // that the zero bytes survive.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"colour plain text", "P3\n1 1\n255\n1 2 3\n"},
      {"maxval 0", "P5\n1 1\n0\n\x01"},
      {"maxval above 16 bits", "P5\n1 1\n65536\n\x01\x01"},
      {"zero width", "P5\n0 1\n255\n"},
      {"negative height", "P5\n1 -1\n255\n\x01"},
      {"truncated rows", "P6\n4 4\n255\nabc"},
      {"huge declared size", "P5\n16000000 16000000\n255\nxx"},
      {"no numbers", "P5\nwidth height\n"},
      {"empty", ""},
      {"truncated plain text", "P2\n2 2\n255\n1 2 3\n"},
      {"plain sample above maxval", "P2\n2 1\n255\n1 300\n"},
      {"plain sample above a small maxval", "P2\n2 1\n1023\n1 1024\n"},
      {"negative plain sample", "P2\n2 1\n255\n-1 3\n"},
      {"binary sample above maxval", std::string("P5\n2 1\n1023\n\x03\xFF\x04\x00", 16)},
      {"little-endian sample above maxval", std::string("P16\n1 1\n4095\n\x00\x10\x00\x00\x00\x00", 19)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadPnmFile(Write("bad.pgm", c.bytes)), 0) << c.name;
    EXPECT_EQ(buffer_, nullptr) << c.name;
  }
  EXPECT_EQ(LoadPnmFile((dir_ / "missing.pgm").string()), 0);
  uint32_t w, h, ch, b;
  EXPECT_EQ(ProbePnm(Write("p3.ppm", "P3\n1 1\n255\n"), w, h, ch, b), -1);
}

// Such tokens leave LoadPnm as exceptions instead of the result 0. TearDown still checks its
// count, so a buffer taken before the throw must be freed or left in buffer_.
TEST_F(ImageFiles, PlainTextTokensThatAreNotNumbers) {
  try {
    LoadPnmFile(Write("e.pgm", "P2\n2 1\n255\n1 x\n"));
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid stoi argument");
  }
  try {
    LoadPnmFile(Write("f.pgm", "P2\n1 1\n255\n99999999999999999999\n"));
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoi argument out of range");
  }
}

TEST_F(ImageFiles, SavePnmRoundTrip) {
  const uint16_t samples[6] = {0, 1, 4095, 0x123, 0x800, 7};  // 3 x 2 grey, 12 bits
  std::string path = (dir_ / "out.pgm").string();
  ASSERT_TRUE(SavePnm(path, reinterpret_cast<const uint8_t*>(samples), 3, 6, 2, 12, 1));
  Bytes file = Read(path);
  std::string header = "P5\n3\n2\n4095\n";
  ASSERT_EQ(file.size(), header.size() + 12);
  EXPECT_EQ(std::string(file.begin(), file.begin() + header.size()), header);
  EXPECT_EQ(file[header.size() + 4], 0x0F);  // big-endian 4095
  EXPECT_EQ(file[header.size() + 5], 0xFF);
  ASSERT_EQ(LoadPnmFile(path), 1);
  EXPECT_EQ(bits_, 12u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Sample16(i / 3, i % 3), samples[i]);
  EXPECT_FALSE(SavePnm(path, reinterpret_cast<const uint8_t*>(samples), 1, 2, 1, 8, 2));
  EXPECT_FALSE(SavePnm((dir_ / "no/such/dir.pgm").string(), reinterpret_cast<const uint8_t*>(samples), 1, 2, 1, 8, 1));
}

TEST_F(ImageFiles, BmpLayouts) {
  // Bottom-up 24-bit 3 x 2: row bytes 12, the file's last row comes first.
  Bytes pixels(24);
  for (int i = 0; i < 24; ++i) pixels[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(LoadBmpFile(Write("a.bmp", Bmp(3, 2, 24, {}, pixels))), 0);
  EXPECT_EQ(pitch_, 12u);
  EXPECT_EQ(channels_, 3u);
  // Row bytes are 3 * 3 = 9, padded to 12, so byte 12 of the file's pixels starts the image's top
  // row and lands at the start of the buffer.
  EXPECT_EQ(buffer_[0], 12);
  EXPECT_EQ(buffer_[12], 0);
  alloc_.Free(buffer_), buffer_ = nullptr;

  // Top-down 8-bit with a reversed grey palette: samples become the palette's values.
  ASSERT_EQ(LoadBmpFile(Write("b.bmp", Bmp(2, -1, 8, GreyPalette(false), {10, 20, 0, 0}))), 0);
  EXPECT_EQ(channels_, 1u);
  EXPECT_EQ(buffer_[0], 245);
  EXPECT_EQ(buffer_[1], 235);
  alloc_.Free(buffer_), buffer_ = nullptr;

  // A short palette: indices past it read as black instead of past the table.
  Bytes shortPalette = {0, 0, 0, 0, 9, 9, 9, 0};
  ASSERT_EQ(LoadBmpFile(Write("c.bmp", Bmp(2, 1, 8, shortPalette, {1, 200, 0, 0}))), 0);
  EXPECT_EQ(buffer_[0], 9);
  EXPECT_EQ(buffer_[1], 0);
}

// Result 3 is for a file of a kind the loader does not take, here 16 bits or a palette with
// colour; result 2 is for bytes that do not hold together as a BMP.
TEST_F(ImageFiles, BmpRefusals) {
  Bytes colourPalette = GreyPalette(true);
  // Changes the first byte of entry 7 from 7 to 1, so a single entry out of 256 is no longer grey
  // and the check has to look beyond the start of the table.
  colourPalette[4 * 7] = 1;
  Bytes good = Bmp(3, 2, 24, {}, Bytes(24));
  Bytes badMagic = good;
  badMagic[0] = 'X';
  Bytes truncated(good.begin(), good.end() - 5);
  Bytes hugeWidth = Bmp(3, 2, 24, {}, Bytes(24));
  // Writes the width as 0x7FFFFFFF, the largest signed value. At three bytes per pixel a row then
  // needs over 6 GB, which does not fit 32-bit arithmetic.
  hugeWidth[18] = 0xFF, hugeWidth[19] = 0xFF, hugeWidth[20] = 0xFF, hugeWidth[21] = 0x7F;
  Bytes zeroHeight = Bmp(3, 0, 24, {}, {});
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
  } cases[] = {
      {"colour palette", Bmp(2, 1, 8, colourPalette, Bytes(4)), 3},
      {"16-bit", Bmp(2, 1, 16, {}, Bytes(4)), 3},
      {"bad magic", badMagic, 2},
      {"truncated pixels", truncated, 2},
      {"huge width", hugeWidth, 2},
      {"zero height", zeroHeight, 2},
      {"small info header", Bmp(3, 2, 24, {}, Bytes(24), 12), 2},
      {"headers only", Bytes(good.begin(), good.begin() + 30), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadBmpFile(Write("bad.bmp", c.bytes)), c.result) << c.name;
    EXPECT_EQ(buffer_, nullptr) << c.name;
  }
}

TEST_F(ImageFiles, SaveBmpRoundTrip) {
  Bytes grey(8 * 3);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 7);
  std::string path = (dir_ / "g.bmp").string();
  // True means failure here, unlike SavePnm. The numbers are channels 1, height 3, width 5 and
  // pitch 8.
  ASSERT_FALSE(SaveBmp(path, grey.data(), 1, 3, 5, 8));
  // 54 bytes of headers, 1024 of grey palette and 3 rows of 8 bytes.
  EXPECT_EQ(Read(path).size(), 1102u);
  ASSERT_EQ(LoadBmpFile(path), 0);
  EXPECT_EQ(width_, 5u);
  EXPECT_EQ(pitch_, 8u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(buffer_[y * 8 + x], grey[y * 8 + x]);
  EXPECT_TRUE(SaveBmp((dir_ / "no/such/dir.bmp").string(), grey.data(), 1, 3, 5, 8));
}

TEST_F(ImageFiles, SaveTiffIsReadByLibtiffAndUs) {
  struct Case {
    uint32_t width, height, bytes, channels;
  } cases[] = {{4, 2, 1, 3}, {5, 3, 2, 1}, {3, 3, 2, 3}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    uint32_t pitch = ImageRowPitch(c.width, c.channels, c.bytes);
    Bytes data(pitch * c.height);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    std::string path = (dir_ / "t.tif").string();
    ASSERT_EQ(SaveTiff(path, data.data(), c.width, pitch, c.height, c.bytes, c.channels), 1);
    uint64_t s = uint64_t{c.width} * c.height * c.bytes * c.channels;
    // Rows are stored without pitch padding: the 4 x 2 RGB case has s = 24 and a file of 134
    // bytes. Behind the pixels come a 2-byte entry count, 96 bytes of 12-byte entries and the
    // 4-byte offset of the next directory.
    EXPECT_EQ(Read(path).size(), 8 + s + 2 + 96 + 4);

    // libtiff checks the file independently; a mistake shared by our writer and reader would pass
    // the round trip below.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(photometric, c.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFClose(t);

    uint32_t w = 0, p = 0, h = 0, bps = 0, spp = 0;
    ASSERT_TRUE(LoadTiff(path, buffer_, alloc_, w, p, h, bps, spp));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(bps, 8 * c.bytes);
    EXPECT_EQ(spp, c.channels);
    for (uint32_t y = 0; y < h; ++y)
      EXPECT_EQ(std::memcmp(buffer_ + y * p, data.data() + y * pitch, uint64_t{c.width} * c.channels * c.bytes), 0);
    alloc_.Free(buffer_), buffer_ = nullptr;
  }
}

TEST_F(ImageFiles, TiledAndRefusedTiff) {
  auto make = [&](const char* name, uint16_t bps, uint16_t spp, uint16_t planar, bool tiled) {
    std::string path = (dir_ / name).string();
    const uint32_t w = 40, h = 20;
    TIFF* t = CreateTestTiff(path, w, h, bps, spp, planar);
    const uint32_t bytes = bps / 8;
    if (tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
      Bytes tile(TIFFTileSize(t));
      // 16 x 16 tiles cover 40 x 20 in 3 columns and 2 rows. The right tiles have 8 columns inside
      // the image and the lower ones 4 rows, so the loader has to cut them.
      for (uint32_t y = 0; y < h; y += 16)
        for (uint32_t x = 0; x < w; x += 16) {
          // The value depends on the position in the image and not on the tile: row 17, byte 50
          // lies in the tile at x = 16, y = 16 with ty = 1 and tx = 2 and gives 51 + 48 + 2 = 101,
          // as the check below computes.
          for (uint32_t ty = 0; ty < 16; ++ty)
            for (uint32_t tx = 0; tx < 16 * spp * bytes; ++tx)
              tile[ty * 16 * spp * bytes + tx] = static_cast<uint8_t>((y + ty) * 3 + x * spp * bytes + tx);
          TIFFWriteTile(t, tile.data(), x, y, 0, 0);
        }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
      Bytes row(w * spp * bytes);
      for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Closing writes the directory, so it has to come before LoadTiff opens the path.
    TIFFClose(t);
    return path;
  };
  uint32_t w = 0, p = 0, h = 0, bps = 0, spp = 0;
  ASSERT_TRUE(LoadTiff(make("tiled.tif", 8, 3, PLANARCONFIG_CONTIG, true), buffer_, alloc_, w, p, h, bps, spp));
  EXPECT_EQ(w, 40u);
  EXPECT_EQ(p, 120u);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < 120; ++x) ASSERT_EQ(buffer_[y * p + x], static_cast<uint8_t>(y * 3 + x)) << y << "," << x;
  alloc_.Free(buffer_), buffer_ = nullptr;

  EXPECT_FALSE(LoadTiff(make("planar.tif", 8, 3, PLANARCONFIG_SEPARATE, false), buffer_, alloc_, w, p, h, bps, spp));
  EXPECT_FALSE(LoadTiff(make("two.tif", 8, 2, PLANARCONFIG_CONTIG, false), buffer_, alloc_, w, p, h, bps, spp));
  EXPECT_FALSE(LoadTiff(make("32.tif", 32, 1, PLANARCONFIG_CONTIG, false), buffer_, alloc_, w, p, h, bps, spp));
  EXPECT_FALSE(LoadTiff(Write("junk.tif", "II*\0garbage"), buffer_, alloc_, w, p, h, bps, spp));
  EXPECT_EQ(buffer_, nullptr);
}

TEST(FileUtils, NamesAndSizes) {
  struct Case {
    const char* path;
    const char* ext;
    bool match;
  } cases[] = {{"IMAGE.TIF", ".tif", true},  {"IMAGE.TIF", ".tiff", false}, {"a.b/file", ".b/file", true},
               {"x.j2k", ".jp2", false},     {"noext", ".bmp", false},     {"dir.d/x.JP2", ".jp2", true}};
  // Upper and lower case count as the same, and the end of the path has to match whole, so .tiff
  // does not fit IMAGE.TIF. A slash is no boundary: .b/file matches within a.b/file.
  for (const Case& c : cases) EXPECT_EQ(HasExtension(c.path, c.ext), c.match) << c.path;
  EXPECT_EQ(MakeNumberedFileName("out_*.j2k", 12), "out_12.j2k");
  EXPECT_EQ(MakeNumberedFileName("a*b*c", 3), "a3b*c");
  EXPECT_EQ(MakeNumberedFileName("plain.j2k", 3), "plain.j2k");
  EXPECT_EQ(GetFileSize("/nonexistent/vexa/file"), -1);
  EXPECT_FALSE(IsFileReadable("/nonexistent/vexa/file"));
  EXPECT_EQ(WriteBufferToFile("/nonexistent/vexa/file", "x", 1, false), 16);
}

// A write that runs out of room (here the file-size limit; a full disk alike) fails and leaves no
// truncated file behind; a writer that refuses before creating its file leaves an older file alone.
TEST_F(ImageFiles, FailedWritesLeaveNoPartialFile) {
  // The smallest output, the 8-bit BMP, has 64 * 3 * 64 = 12288 bytes of pixels, far above the
  // 1000-byte limit set below.
  const uint32_t width = 64, height = 64;
  const Bytes data(width * 3 * 2 * height, 0x5A);
  const std::string path = (dir_ / "out").string();
  struct Case {
    const char* name;
    std::function<bool()> write;  // true when the writer reports success
  } cases[] = {
      {"pnm", [&] { return SavePnm(path, data.data(), width, width * 6, height, 16, 3); }},
      {"bmp", [&] { return !SaveBmp(path, data.data(), 3, height, width, width * 3); }},
      {"tiff", [&] { return SaveTiff(path, data.data(), width, width * 6, height, 2, 3) == 1; }},
      {"buffer", [&] { return WriteBufferToFile(path, data.data(), data.size(), false) == 0; }},
  };
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write call fail with an error that the writer can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Lowers just the soft limit. The hard limit stays, so the process may raise the soft one again
  // without special rights.
  small.rlim_cur = 1000;
  for (const Case& c : cases) {
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Kept in a variable so that the limit is lifted before a failed check is reported; it holds
    // for the whole process and could hit the test's own output.
    const bool ok = c.write();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
  std::signal(SIGXFSZ, oldHandler);
  Write("out", std::string("older"));
  EXPECT_FALSE(SavePnm(path, data.data(), width, width * 6, height, 16, 2));
  EXPECT_EQ(Read(path).size(), 5u);
}

TEST(FileUtils, ListDirectoryKeepsTheMasksFolder) {
  const ScratchFolder scratch("vexa_list");
  const fs::path dir = scratch.path();
  for (const char* n : {"b.bmp", "a.bmp", ".x.bmp"}) std::ofstream(dir / n) << "x";
  // The old entry must vanish: results replace the list, also when nothing matches.
  std::vector<std::string> paths = {"stale"};
  std::string mask = dir.string();
  for (char& ch : mask) ch = ch == '/' ? '\\' : ch;
  EXPECT_EQ(ListDirectory(mask + "\\*.bmp", paths), 1);
  EXPECT_EQ(paths, (std::vector<std::string>{dir.string() + "/a.bmp", dir.string() + "/b.bmp"}));
  ListDirectory(mask + "\\*.none", paths);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(WriteBufferToFile((dir / "w.bin").string(), "abc", 3, false), 0);
  EXPECT_EQ(GetFileSize((dir / "w.bin").string()), 3);
}

#ifdef VEXA_SHARED_DIR
TEST_F(ImageFiles, SharedNaturalImages) {
  std::string dir = std::string(VEXA_SHARED_DIR) + "/images/";
  if (!fs::exists(dir)) GTEST_SKIP() << "shared images not found at " << dir;
  ASSERT_EQ(LoadBmpFile(dir + "Rome.bmp"), 0);
  EXPECT_EQ(width_, 640u);
  EXPECT_EQ(channels_, 3u);
  alloc_.Free(buffer_), buffer_ = nullptr;
  ASSERT_EQ(LoadPnmFile(dir + "kodak-2048x1556-rgb12.ppm"), 1);
  EXPECT_EQ(bits_, 12u);
  EXPECT_EQ(pitch_, 2048u * 6);
  uint16_t maxSample = 0;
  for (uint32_t i = 0; i < 2048 * 3; ++i) maxSample = std::max(maxSample, Sample16(700, i));
  // Swapped bytes would push samples above 4095, and data reduced to 8 bits would stay at or below
  // 255; the two limits together catch both.
  EXPECT_LE(maxSample, 4095);
  EXPECT_GT(maxSample, 255);
  alloc_.Free(buffer_), buffer_ = nullptr;
  for (const char* name : {"flower-rgb-contig-08.tif", "flower-rgb-contig-16.tif"}) {
    uint32_t w = 0, p = 0, h = 0, bps = 0, spp = 0;
    ASSERT_TRUE(LoadTiff(dir + name, buffer_, alloc_, w, p, h, bps, spp)) << name;
    EXPECT_EQ(spp, 3u);
    alloc_.Free(buffer_), buffer_ = nullptr;
  }
}
#endif
