// The per-image parameters of the multithreaded encoder: the rate target counts every byte of a
// maximum-size image, whatever its sample size.
#include <gtest/gtest.h>

#include "demo/J2kEncoderAsync.h"

namespace {

struct ProbeContext : J2kEncoderAsyncBase {
  using J2kEncoderAsyncBase::AsyncDynamicParameters;
};

}  // namespace

TEST(J2kEncoderAsync, TargetSizeAndHeader) {
  struct Case {
    vexaSurfaceFormat_t format;
    int32_t width, height;
    float ratio;
    uint8_t noHeader;
    int32_t target;
  } cases[] = {
      {VEXA_RGB8, 1000, 800, 10.0f, 0, 240000},
      {VEXA_RGB16, 1000, 800, 10.0f, 0, 480000},
      {VEXA_I12, 30, 10, 7.0f, 1, 85},
      {VEXA_RGB8, 1000, 800, 1.0f, 0, 0},  // no target
  };
  for (const Case& c : cases) {
    J2kEncoderOptions options;
    options.surfaceFormat = c.format;
    options.maxWidth = c.width;
    options.maxHeight = c.height;
    options.compressionRatio = c.ratio;
    options.noHeader = c.noHeader;
    ProbeContext context;
    J2kEncoderBase::InitParameters(context, options);
    const vexaEncoderJ2kDynamicParameters_t d = context.AsyncDynamicParameters();
    EXPECT_EQ(d.targetStreamSize, c.target) << c.format;
    EXPECT_EQ(d.writeHeader, !c.noHeader);
    EXPECT_EQ(d.comment, nullptr);
  }
}
