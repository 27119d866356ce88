// Extension kinds and the input/output check that chooses between encoding and decoding.
#include <gtest/gtest.h>

#include "demo/FileKinds.h"

// Checks that a path's kind follows from its extension, and that the kinds of two paths decide
// between encoding and decoding. Case is ignored, only the text after the last dot counts, and a
// dot in a folder name does not. A null path or a kind outside the known range matches nothing.
TEST(FileKinds, ExtensionsByKind) {
  struct Case {
    const char* path;
    int kind;
    bool expected;
  } cases[] = {
      {"in.pgm", FILE_KIND_IMAGE, true},        {"IN.TIF", FILE_KIND_IMAGE, true},
      {"in.tiff", FILE_KIND_IMAGE, true},       {"in.ppm16", FILE_KIND_IMAGE, false},
      {"a.tif.bak", FILE_KIND_IMAGE, false},    {"pgm", FILE_KIND_IMAGE, false},
      {"dir.bmp/file", FILE_KIND_IMAGE, false}, {"in.raw", FILE_KIND_IMAGE_ANY, false},
      {"in.bmp", FILE_KIND_IMAGE_ANY, true},    {"in.ppm16", FILE_KIND_COLOR_IMAGE, true},
      {"in.pgm", FILE_KIND_COLOR_IMAGE, false}, {"in.raw", FILE_KIND_GRAY_IMAGE, true},
      {"in.pgm16", FILE_KIND_GRAY_IMAGE, true}, {"in.ppm", FILE_KIND_GRAY_IMAGE, false},
      {"a.BMP", FILE_KIND_BMP, true},           {"a.jfif", FILE_KIND_JPEG, true},
      {"a.JP2", FILE_KIND_J2K, true},           {"a.j2c", FILE_KIND_J2K, false},
      {"a.avi", FILE_KIND_AVI, true},           {"a.mp4", FILE_KIND_MP4, true},
      {"a.mxf", FILE_KIND_MXF, true},           {"a.yv12", FILE_KIND_YV12, true},
      {"a.sdi", FILE_KIND_SDI, true},           {"a.bmp", 12, false},
      {"a.bmp", -1, false},                     {nullptr, FILE_KIND_IMAGE, false},
  };
  // Streaming a null char pointer is undefined, so the message substitutes a word.
  for (const Case& c : cases) EXPECT_EQ(IsFileOfKind(c.path, c.kind), c.expected) << (c.path ? c.path : "null") << " " << c.kind;
  EXPECT_TRUE(IsImageFile("x.ppm"));
  EXPECT_TRUE(IsColorImageFile("x.ppm16"));
  EXPECT_TRUE(IsGrayImageFile("x.raw"));
}

TEST(FileKinds, CheckFileFormatsTable) {
  // 1 means the input does not fit, 2 the output, and 3 both. A single null path settles the
  // result without a look at the other's extension: no input with "o.txt" gives 1, not 3.
  struct Case {
    const char* input;
    const char* output;
    int expected;
  } cases[] = {
      {nullptr, "o.j2k", 1}, {nullptr, "o.txt", 1}, {nullptr, nullptr, 3}, {"i.pgm", nullptr, 2},
      {"i.txt", nullptr, 2}, {"i.pgm", "o.j2k", 0}, {"i.pgm", "o.pgm", 2}, {"i.jp2", "o.jp2", 1},
      {"i.raw", "o.raw", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckFileFormats(c.input, FILE_KIND_IMAGE, c.output, FILE_KIND_J2K), c.expected)
        << (c.input ? c.input : "null") << " " << (c.output ? c.output : "null");
  }
}
