// The encoder's host code never touches device memory: whole encodes with the stand-in's
// device memory protected from the host give the same codestreams as without.
#include <gtest/gtest.h>

#include <vector>

#include "EncoderJ2kFixture.h"
#include "core/SurfaceFormat.h"

#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {

TEST(EncoderProtectedMemory, EncodesWithoutTouchingDeviceMemory) {
  struct Case {
    vexaSurfaceFormat_t format;
    bool lossless;
    int32_t targetBytes;
  };
  for (const Case& c : {Case{VEXA_RGB8, true, 0}, Case{VEXA_RGB8, false, 3000}, Case{VEXA_I16, false, 0}}) {
    const int C = static_cast<int>(GetSurfaceChannels(ToPlanarSurfaceFormat(c.format)));
    const enctest::HostImage img = enctest::NaturalImage(97, 61, C, static_cast<int>(GetSurfaceBitDepth(c.format)), 5);
    vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(c.lossless);
    sp.tileWidth = 64;
    sp.tileHeight = 32;
    vexaEncoderJ2kDynamicParameters_t dyn{1, 1.0f, c.targetBytes, nullptr};
    std::vector<uint8_t> plain, protectedRun;
    ASSERT_EQ(enctest::EncodeOnce(img, c.format, sp, dyn, &plain), VEXA_OK);
    vexa::cpu::test::SetProtectedDeviceMemory(true);
    const vexaStatus_t status = enctest::EncodeOnce(img, c.format, sp, dyn, &protectedRun);
    vexa::cpu::test::Reset();
    ASSERT_EQ(status, VEXA_OK);
    EXPECT_EQ(protectedRun, plain) << GetSurfaceFormatName(c.format);
  }
}

}  // namespace
#endif
