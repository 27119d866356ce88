// The decoding run's options after the first image's information: sizes, surface format (with
// -forceTo8bits), tile caps, the default window and the repeat count of a short batch.
#include <gtest/gtest.h>

#include "core/SurfaceFormat.h"
#include "demo/DecoderRunOptions.h"
#include "tests/demo/ConsoleCapture.h"

namespace {

// Checks how AdjustDecoderOptions combines the first image's information with the options given.
// Info builds a zeroed record with just the format and sizes set, and a test passes it in with its
// options. Both are changed in place, so the checks read both afterwards: the options receive
// sizes, tile caps, window and repeat count, and the information can receive a new format or tile
// size.
vexaJ2kImageInfo_t Info(vexaSurfaceFormat_t format, uint32_t width, uint32_t height, uint32_t tileWidth,
                        uint32_t tileHeight) {
  vexaJ2kImageInfo_t info{};
  info.surfaceFormat = format;
  info.width = width;
  info.height = height;
  info.tileWidth = tileWidth;
  info.tileHeight = tileHeight;
  return info;
}

TEST(DecoderRunOptions, FollowTheFirstImage) {
  struct Case {
    const char* what;
    vexaJ2kImageInfo_t info;
    J2kDecoderOptions options;
    size_t inputs;
    vexaSurfaceFormat_t format;
    int32_t maxWidth, maxHeight, maxTileWidth, maxTileHeight, windowWidth, windowHeight, repeat;
  };
  J2kDecoderOptions plain;
  J2kDecoderOptions forced;
  forced.forceTo8bits = 1;
  J2kDecoderOptions large;
  large.maxWidth = 1000, large.maxHeight = 900, large.batchSize = 4, large.repeat = 2;
  J2kDecoderOptions window = plain;
  window.windowGiven = 1, window.windowX = 3, window.windowWidth = 10, window.windowHeight = 20;
  // A tile as large as the image counts as untiled and leaves the tile caps at 0. The repeat count
  // rises only when inputs x repeat falls short of the batch of 4: 1 x 2 is too few, so it becomes
  // 4, while 2 x 2 suffices and it stays 2.
  Case cases[] = {
      {"untiled", Info(VEXA_I12, 64, 48, 64, 48), plain, 1, VEXA_I12, 64, 48, 0, 0, 64, 48, 1},
      {"12-bit RGB forced", Info(VEXA_RGB12, 64, 48, 64, 48), forced, 1, VEXA_RGB8, 64, 48, 0, 0, 64, 48, 1},
      {"16-bit grey forced", Info(VEXA_I16, 64, 48, 64, 48), forced, 1, VEXA_I8, 64, 48, 0, 0, 64, 48, 1},
      {"tiled", Info(VEXA_RGB8, 64, 48, 32, 16), plain, 1, VEXA_RGB8, 64, 48, 32, 16, 64, 48, 1},
      {"larger maximum, short batch", Info(VEXA_I8, 64, 48, 64, 48), large, 1, VEXA_I8, 1000, 900, 0, 0, 1000, 900, 4},
      {"enough for a batch", Info(VEXA_I8, 64, 48, 64, 48), large, 2, VEXA_I8, 1000, 900, 0, 0, 1000, 900, 2},
      {"window given", Info(VEXA_I8, 64, 48, 64, 48), window, 1, VEXA_I8, 64, 48, 0, 0, 10, 20, 1},
  };
  for (Case& c : cases) {
    AdjustDecoderOptions(c.options, c.info, c.inputs);
    const J2kDecoderOptions& o = c.options;
    EXPECT_EQ(o.surfaceFormat, c.format) << c.what;
    EXPECT_EQ(c.info.surfaceFormat, c.format) << c.what;
    EXPECT_EQ(o.maxWidth, c.maxWidth) << c.what;
    EXPECT_EQ(o.maxHeight, c.maxHeight) << c.what;
    EXPECT_EQ(o.maxTileWidth, c.maxTileWidth) << c.what;
    EXPECT_EQ(o.maxTileHeight, c.maxTileHeight) << c.what;
    EXPECT_EQ(o.windowWidth, c.windowWidth) << c.what;
    EXPECT_EQ(o.windowHeight, c.windowHeight) << c.what;
    EXPECT_EQ(o.repeat, c.repeat) << c.what;
  }
}

TEST(DecoderRunOptions, AnUntiledImageStandsForEveryImageUpToTheMaximum) {
  J2kDecoderOptions options;
  options.maxWidth = 300, options.maxHeight = 200;
  vexaJ2kImageInfo_t untiled = Info(VEXA_I8, 64, 48, 64, 48);
  AdjustDecoderOptions(options, untiled, 2);
  EXPECT_EQ(untiled.tileWidth, 300u);
  EXPECT_EQ(untiled.tileHeight, 200u);
  // Only the tile width differs from the image here, which is enough to count as tiled, so the
  // tile size is kept.
  vexaJ2kImageInfo_t tiled = Info(VEXA_I8, 64, 48, 32, 48);
  AdjustDecoderOptions(options, tiled, 2);
  EXPECT_EQ(tiled.tileWidth, 32u);
  EXPECT_EQ(tiled.tileHeight, 48u);
}

TEST(DecoderRunOptions, PrintsTheFirstImageComment) {
  vexaJ2kImageInfo_t info = Info(VEXA_I8, 8, 8, 8, 8);
  char comment[] = "made by us";
  info.comment = comment;
  // Counts the characters without the terminator.
  info.commentLength = 10;
  J2kDecoderOptions options;
  // The callable returns a value because CaptureConsole stores its result, which cannot be void.
  auto run = CaptureConsole([&] {
    AdjustDecoderOptions(options, info, 1);
    return 0;
  });
  EXPECT_EQ(run.out, "J2K comments: made by us\n");
}

}  // namespace
