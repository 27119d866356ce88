// The decoder's creation and per-image parameters as the decoding run derives them from the
// options and the first image's information.
#include <gtest/gtest.h>

#include "demo/J2kDecoderOneImage.h"
#include "tests/demo/CommandLine.h"

namespace {

struct Derived {
  vexaDecoderJ2kStaticParameters_t s;
  vexaDecoderJ2kDynamicParameters_t d;
};

Derived Parameters(std::vector<std::string> args, vexaJ2kImageInfo_t& info) {
  std::vector<std::string> line = {"-i", "in.j2k", "-o", "out.ppm"};
  line.insert(line.end(), args.begin(), args.end());
  CommandLine command(line);
  J2kDecoderOptions options;
  EXPECT_TRUE(options.Parse(command.argc(), command.argv()));
  J2kDecoderOneImage base;
  EXPECT_EQ(J2kDecoderBase::InitParameters(base, options, &info), VEXA_OK);
  return {base.staticParameters, base.dynamicParameters};
}

TEST(DecoderParameters, FollowTheOptionsAndTheFirstImage) {
  vexaJ2kImageInfo_t info{};
  info.surfaceFormat = VEXA_RGB8;
  info.width = 100;
  info.height = 50;
  info.streamSize = 1234;

  Derived plain = Parameters({}, info);
  EXPECT_EQ(plain.s.imageInfo, &info);
  EXPECT_EQ(plain.s.maxStreamSize, 300u * 50);  // one RGB8 image of the larger of -maxWidth and the image
  EXPECT_EQ(plain.s.verboseLevel, 0);
  EXPECT_EQ(plain.s.enableMemoryReallocation, 0);
  EXPECT_EQ(plain.d.resolutionLevels, 0u);
  EXPECT_EQ(plain.d.decodePasses, 0u);
  EXPECT_EQ(plain.d.useActualSurfaceFormat, 0);

  Derived all = Parameters({"-info", "-dynamicAllocation", "-memoryLimit", "3", "-sequentialTiles", "-maxTileWidth",
                            "64", "-maxTileHeight", "32", "-l", "2", "-bits", "4", "-t2thread", "5", "-window",
                            "40x20+7+9", "-maxWidth", "200"},
                           info);
  EXPECT_EQ(all.s.verboseLevel, 1);
  EXPECT_EQ(all.s.enableMemoryReallocation, 1);
  EXPECT_EQ(all.s.maxStreamSize, 1234u);  // the first stream's size
  EXPECT_EQ(all.s.maxMemoryAvailable, 3u << 20);
  EXPECT_EQ(all.s.sequentialTiles, 1);
  EXPECT_EQ(all.s.maxTileWidth, 64u);
  EXPECT_EQ(all.s.maxTileHeight, 32u);
  EXPECT_EQ(all.s.maxWindowWidth, 40u);
  EXPECT_EQ(all.s.maxWindowHeight, 20u);
  EXPECT_EQ(all.d.resolutionLevels, 2u);
  EXPECT_EQ(all.d.decodePasses, 10u);  // 3 x 4 - 2
  EXPECT_EQ(all.d.tier2Threads, 5u);
  EXPECT_EQ(all.d.windowX0, 7u);
  EXPECT_EQ(all.d.windowY0, 9u);
  EXPECT_EQ(all.d.windowWidth, 40u);
  EXPECT_EQ(all.d.windowHeight, 20u);

  EXPECT_EQ(Parameters({"-maxWidth", "200", "-maxHeight", "60"}, info).s.maxStreamSize, 600u * 60);
  info.surfaceFormat = VEXA_RGB16;
  EXPECT_EQ(Parameters({}, info).s.maxStreamSize, 600u * 50);
}

}  // namespace
