// Loading the images of an encoding run: the surface format each file variant is imported as,
// and every failure coming back as a status with its message (thrown ones included).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/ImageLoading.h"
#include "tests/demo/ConsoleCapture.h"
#include "tests/ScratchFolder.h"
#include "tests/demo/TestTiff.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, as BMP headers need; a wider value keeps its low 16 bits.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A bottom-up BMP of 8 (grey palette) or 24 bits; `cut` bytes are dropped from its end.
Bytes MakeBmp(int width, int height, int bits, size_t cut = 0) {
  // Rounds the row up to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4, times 4 =
  // 16.
  const uint32_t row = (bits * width + 31) / 32 * 4;
  const uint32_t palette = bits == 8 ? 1024 : 0;
  Bytes b{'B', 'M'};
  Put32(b, 54 + palette + row * height);
  Put32(b, 0);
  Put32(b, 54 + palette);
  Put32(b, 40);
  Put32(b, width);
  Put32(b, height);
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, 0);
  Put32(b, row * height);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, bits == 8 ? 256 : 0);
  Put32(b, 0);
  for (uint32_t i = 0; i < palette / 4; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  for (uint32_t i = 0; i < row * height; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  // Cut last, so the header still declares the full size and the loader has to notice the short
  // file. std::min keeps the iterator inside the vector if cut is larger than the file.
  b.erase(b.end() - static_cast<std::ptrdiff_t>(std::min(cut, b.size())), b.end());
  return b;
}

Bytes MakePnm(const std::string& magic, int width, int height, int maxval, int channels) {
  std::string header = magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                       std::to_string(maxval) + "\n";
  Bytes b(header.begin(), header.end());
  // The first byte of a sample is the high one in P5 and P6 files. In P15 and P16 files it is the
  // low one, so samples there are multiples of 256, within their maxval of 65535.
  const int bytes = maxval > 255 ? 2 : 1;
  // Two-byte samples keep their first byte 0, so that they stay within every maxval used here.
  for (int i = 0; i < width * height * channels * bytes; ++i)
    b.push_back(static_cast<uint8_t>(bytes == 2 && i % 2 == 0 ? 0 : i & 0xFF));
  return b;
}

class ImageLoading : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) { return scratch_.Write(name, bytes); }
  std::string Write(const std::string& name, const std::string& text) { return scratch_.Write(name, text); }
  // Puts all rows in one strip and fills them with bytes of 3, since the tests look at format and
  // size and not at these pixels. The file is complete after TIFFClose, which writes the
  // directory.
  std::string WriteTiff(const std::string& name, int width, int height, int bits, int samples) {
    const std::string path = (dir_ / name).string();
    TIFF* t = CreateTestTiff(path, width, height, bits, samples);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<uint8_t> row(width * samples * bits / 8, 3);
    for (int y = 0; y < height; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
    return path;
  }
  ScratchFolder scratch_{"vexa_loading"};
  // Built from scratch_, which therefore has to be declared first.
  const fs::path dir_ = scratch_.path();
};

// Grey depths go up to the next of 8, 10, 12, 14 and 16 bits, so 9 becomes I10. Colour has three
// steps, 8, 12 and 16, so 9 becomes RGB12 and 13 becomes RGB16. The grey case of 17 bits falls
// back to I8.
TEST(SurfaceFormatOfSamples, BitsAndChannels) {
  struct Case {
    uint32_t bits, channels;
    vexaSurfaceFormat_t format;
  } cases[] = {{1, 1, VEXA_I8},    {8, 1, VEXA_I8},     {8, 3, VEXA_RGB8},   {9, 1, VEXA_I10},   {10, 1, VEXA_I10},
               {9, 3, VEXA_RGB12}, {10, 3, VEXA_RGB12}, {11, 1, VEXA_I12},   {12, 3, VEXA_RGB12}, {13, 1, VEXA_I14},
               {14, 1, VEXA_I14},  {13, 3, VEXA_RGB16}, {16, 1, VEXA_I16},   {16, 3, VEXA_RGB16}, {17, 1, VEXA_I8}};
  for (const Case& c : cases)
    EXPECT_EQ(SurfaceFormatOfSamples(c.bits, c.channels), c.format) << c.bits << " bits, " << c.channels;
}

TEST_F(ImageLoading, EveryVariantGetsItsFormatAndBitDepth) {
  // bits is the depth of the chosen format and not of the file: colour with maxval 1023 has 10
  // bits and is expected as 12. pitch is the row rounded up to 4, as in 3 RGB pixels of 16 bits,
  // 18 bytes, giving 20.
  struct Case {
    std::string path;
    vexaSurfaceFormat_t format;
    uint32_t bits, width, height, pitch;
  } cases[] = {
      {Write("g.pgm", MakePnm("P5", 5, 3, 255, 1)), VEXA_I8, 8, 5, 3, 8},
      {Write("c.ppm", MakePnm("P6", 5, 3, 255, 3)), VEXA_RGB8, 8, 5, 3, 16},
      {Write("g10.pgm", MakePnm("P5", 4, 2, 1023, 1)), VEXA_I10, 10, 4, 2, 8},
      {Write("c10.ppm", MakePnm("P6", 4, 2, 1023, 3)), VEXA_RGB12, 12, 4, 2, 24},
      {Write("g12.pgm", MakePnm("P5", 4, 2, 4095, 1)), VEXA_I12, 12, 4, 2, 8},
      {Write("g14.pgm", MakePnm("P5", 4, 2, 16383, 1)), VEXA_I14, 14, 4, 2, 8},
      {Write("c16.ppm", MakePnm("P6", 4, 2, 65535, 3)), VEXA_RGB16, 16, 4, 2, 24},
      {Write("le.pgm16", MakePnm("P15", 4, 2, 65535, 1)), VEXA_I16, 16, 4, 2, 8},
      {Write("le.ppm16", MakePnm("P16", 4, 2, 65535, 3)), VEXA_RGB16, 16, 4, 2, 24},
      {Write("plain.pgm", std::string("P2\n3 1\n255\n1 2 3\n")), VEXA_I8, 8, 3, 1, 4},
      {Write("c.bmp", MakeBmp(5, 3, 24)), VEXA_BGR8, 8, 5, 3, 16},
      {Write("c.DIB", MakeBmp(5, 3, 24)), VEXA_BGR8, 8, 5, 3, 16},
      {Write("g.bmp", MakeBmp(6, 2, 8)), VEXA_I8, 8, 6, 2, 8},
      {WriteTiff("g.tif", 7, 3, 8, 1), VEXA_I8, 8, 7, 3, 8},
      {WriteTiff("c.tiff", 7, 3, 8, 3), VEXA_RGB8, 8, 7, 3, 24},
      {WriteTiff("c16.tif", 3, 2, 16, 3), VEXA_RGB16, 16, 3, 2, 20},
      {Write("x.raw", std::string("ignored")), VEXA_I8, 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A new image per case, so that nothing from an earlier file can satisfy the checks.
    HostImage image;
    auto run = CaptureConsole([&] { return LoadImage(c.path, "out.j2k", image, false); });
    ASSERT_EQ(run.result, VEXA_OK) << c.path << ": " << run.err;
    EXPECT_EQ(image.surfaceFormat, c.format) << c.path;
    EXPECT_EQ(image.bitsPerSample, c.bits) << c.path;
    EXPECT_EQ(image.width, c.width) << c.path;
    EXPECT_EQ(image.height, c.height) << c.path;
    EXPECT_EQ(image.pitch, c.pitch) << c.path;
    EXPECT_EQ(image.inputName, c.path);
    EXPECT_EQ(image.outputName, "out.j2k");
    // The .raw name is accepted with no size and no data, which makes it the case with width 0.
    EXPECT_EQ(image.data != nullptr, c.width != 0) << c.path;
  }
}

TEST_F(ImageLoading, ColourBmpStaysInFileOrder) {
  // One pixel: blue 10, green 20, red 30 in the file; the import swaps, not the loader.
  Bytes bmp = MakeBmp(1, 1, 24);
  // Offset 54 is the first pixel, right after the 14 and 40 header bytes, as this 24-bit file has
  // no palette.
  bmp[54] = 10, bmp[55] = 20, bmp[56] = 30;
  HostImage image;
  ASSERT_EQ(LoadImage(Write("p.bmp", bmp), "o.j2k", image, false), VEXA_OK);
  EXPECT_EQ(image.data[0], 10);
  EXPECT_EQ(image.data[2], 30);
}

TEST_F(ImageLoading, FailuresAreStatusesWithMessages) {
  // Spelled as the program prints it; the message for a wrong extension in the table is a
  // different text.
  const std::string unappropriate = "Input file has unappropriate format\n";
  // BMP refusals keep two statuses, broken file and unsupported kind, while the refused PNM and
  // TIFF contents come back as VEXA_IO_ERROR. The sample x makes LoadPnm throw, and LoadImage has
  // to turn that into a status.
  struct Case {
    std::string path;
    vexaStatus_t status;
    std::string err;
  } cases[] = {
      {(dir_ / "missing.ppm").string(), VEXA_IO_ERROR, "Can not open input file\n"},
      {Write("x.png", std::string("png")), VEXA_UNSUPPORTED_FORMAT, "Input file has inappropriate extension\n"},
      {Write("bad.pgm", std::string("P2\n2 1\n255\n1 x\n")), VEXA_IO_ERROR, unappropriate},
      {Write("big.pgm", std::string("P2\n2 1\n255\n1 99999999999\n")), VEXA_IO_ERROR, unappropriate},
      {Write("short.ppm", std::string("P6\n4 4\n255\nabc")), VEXA_IO_ERROR, unappropriate},
      {Write("zero.pgm", std::string("P5\n0 4\n255\n")), VEXA_IO_ERROR, unappropriate},
      {Write("maxval.pgm", std::string("P5\n1 1\n70000\n\1\1\1")), VEXA_IO_ERROR, unappropriate},
      {Write("cut.bmp", MakeBmp(4, 4, 24, 5)), VEXA_INVALID_FORMAT, unappropriate},
      {Write("header.bmp", Bytes{'B', 'M', 0, 0}), VEXA_INVALID_FORMAT, unappropriate},
      {Write("b16.bmp", MakeBmp(4, 4, 16)), VEXA_UNSUPPORTED_FORMAT, unappropriate},
      {Write("junk.tif", std::string("II*\0garbage", 11)), VEXA_IO_ERROR, unappropriate},
  };
  for (const Case& c : cases) {
    HostImage image;
    auto run = CaptureConsole([&] { return LoadImage(c.path, "o.j2k", image, false); });
    EXPECT_EQ(run.result, c.status) << c.path;
    // Searches instead of comparing whole, so other text on the error stream is allowed.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.path << ": " << run.err;
    EXPECT_EQ(image.data, nullptr) << c.path;
  }
}

TEST_F(ImageLoading, TimedLoadPrintsTheReadTime) {
  HostImage image;
  auto run = CaptureConsole([&] { return LoadImage(Write("t.pgm", MakePnm("P5", 2, 2, 255, 1)), "o", image, true); });
  ASSERT_EQ(run.result, VEXA_OK);
  EXPECT_NE(run.out.find("File read time: "), std::string::npos);
  // The time itself varies, so the test pins just the label and the last five characters.
  EXPECT_EQ(run.out.substr(run.out.size() - 5), " ms\n\n");
}

TEST_F(ImageLoading, FolderNumbersOutputsInNameOrderAndStopsAtAFailure) {
  // Written in reverse name order; the widths 2 and 3 tell the files apart, so width 3 at index 0
  // shows that a.pgm came first and got number 0.
  Write("b.pgm", MakePnm("P5", 2, 2, 255, 1));
  Write("a.pgm", MakePnm("P5", 3, 2, 255, 1));
  std::vector<HostImage> images;
  ASSERT_EQ(LoadImageFolder((dir_ / "*.pgm").string(), "out_*.j2k", images), VEXA_OK);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 3u);
  EXPECT_EQ(images[0].outputName, "out_0.j2k");
  EXPECT_EQ(images[1].outputName, "out_1.j2k");

  auto none = CaptureConsole([&] { return LoadImageFolder((dir_ / "*.ppm").string(), "o*.j2k", images); });
  EXPECT_EQ(none.result, VEXA_IO_ERROR);
  EXPECT_EQ(none.err, "No input files found\n");

  // Sorts after a.pgm and b.pgm, so two good images are met before the failing one. Its token z is
  // not a number.
  Write("c.pgm", std::string("P2\n1 1\n255\nz\n"));
  std::vector<HostImage> more;
  auto bad = CaptureConsole([&] { return LoadImageFolder((dir_ / "*.pgm").string(), "o*.j2k", more); });
  EXPECT_EQ(bad.result, VEXA_IO_ERROR);
}

}  // namespace
