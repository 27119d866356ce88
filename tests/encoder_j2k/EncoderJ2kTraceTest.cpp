// Trace lines of the handle interface's entry points, and the memory planning limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "EncoderJ2kFixture.h"
#include "core/vexaException.h"
#include "core/vexaSdkContext.h"
#include "core/vexaTrace.h"
#include "encoder_j2k/EncoderJ2kMemorySpace.h"
#include "tests/ScratchFolder.h"
// These tests drive the CPU stand-in's fault injection, so they exist only in its build.
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {

// A file that cannot be opened gives an empty string instead of an error, so a missing trace shows
// up as failed searches in the caller.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EncoderJ2kTrace, EntryPointsTraceTitlesArgumentsAndStatus) {
  std::string path = ScratchPath("encoder_api.log");
  ASSERT_EQ(vexaTraceCreate(path.c_str()), VEXA_OK);
  vexaSdkContext_t* context = nullptr;
  ASSERT_EQ(vexaGetSdkContext(&context), VEXA_OK);
  ASSERT_EQ(vexaEncoderJ2kLibraryInit(context), VEXA_OK);
  // The address of a string stands in for a context here: it is non-null but no context, so the
  // call must recognise a foreign pointer and not merely test for null.
  EXPECT_EQ(vexaEncoderJ2kLibraryInit(reinterpret_cast<vexaSdkContext_t*>(&path)), VEXA_INVALID_HANDLE);

  enctest::DeviceSurface surface(VEXA_I8, 32, 32);
  surface.Upload(enctest::NaturalImage(32, 32, 1, 8, 2));
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
  vexaEncoderJ2kHandle_t handle = nullptr;
  ASSERT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 32, 32, 1, &surface.surface), VEXA_OK);
  vexaEncoderJ2kHandle_t unused = nullptr;
  // The null parameter record is what produces the "vexaEncoderJ2kStaticParameters_t: NULL" and
  // VEXA_INVALID_VALUE lines looked for below.
  EXPECT_EQ(vexaEncoderJ2kCreate(&unused, nullptr, VEXA_I8, 32, 32, 1, &surface.surface), VEXA_INVALID_VALUE);
  std::vector<uint8_t> file(1 << 16);
  vexaEncoderJ2kOutput_t out{file.data(), file.size(), 0, 0};
  vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 32, 32, &out, nullptr), VEXA_OK);
  EXPECT_EQ(vexaEncoderJ2kDestroy(handle), VEXA_OK);
  // The handle value is now stale, and a second destroy must report it as invalid.
  EXPECT_EQ(vexaEncoderJ2kDestroy(handle), VEXA_INVALID_HANDLE);
  vexaTraceClose();
  const std::string text = ReadAll(path);
  std::remove(path.c_str());

  // Lines are searched for one by one, so neither their order nor their number is checked. The
  // leading tab and closing newline are part of the match: "\twidth: 32\n" is not satisfied by
  // "\tmax width: 32\n" or by a width of 320.
  for (const char* line : {"Library Name: J2K Encoder\n", "Library Version: 1.0.0.0\n", "Product Version: 1.0.0.0\n",
                           "J2K encoder. Create\n", "\tsurface format: I8\n", "\tmax width: 32\n",
                           "\tmax height: 32\n", "\tmax batch size: 1\n", "\tvexaEncoderJ2kStaticParameters_t: NULL\n",
                           "\tStatus: VEXA_INVALID_VALUE\n", "J2K encoder. Transform\n", "\twidth: 32\n",
                           "\treport: 0x0000000000000000\n", "J2K encoder. Destroy\n", "J2K encoder. Destroyed.\n",
                           "\tStatus: VEXA_OK\n", "\tStatus: VEXA_INVALID_HANDLE\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
  }
}

TEST(EncoderJ2kMemory, MemoryLimitBoundsThePlanWithOrWithoutNvml) {
  for (bool nvmlAbsent : {false, true}) {
    vexa::cpu::test::SetNvmlAbsent(nvmlAbsent);
    // The limits are 100 MiB and 50 MiB, one on either side of the 70 MiB (0x4600000) that the
    // plan holds back.
    for (int64_t limit : {int64_t{104857600}, int64_t{50} << 20}) {
      vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
      sp.memoryLimit = limit;
      sp.tileWidth = sp.tileHeight = 64;
      EncoderJ2kMemorySpace space(sp);
      uint8_t ready = 0;
      space.Allocate(sp, 1024, 1024, 1, 8, 1, &ready);
      EXPECT_EQ(ready, 1);
      // 100 MiB leaves 30 MiB available. For 50 MiB the subtraction would wrap around in unsigned
      // arithmetic, so the expected value is clamped to 0.
      const uint64_t expected = limit > 0x4600000 ? static_cast<uint64_t>(limit) - 0x4600000 : 0;
      EXPECT_EQ(space.GetAvailableMemory(), expected) << limit << " nvml absent " << nvmlAbsent;
      // Even with nothing available the plan keeps one tile per pass, and the allocation still
      // reports ready.
      if (expected == 0) {
        EXPECT_EQ(space.GetTilesPerPass(), 1);
      }
    }
  }
  vexa::cpu::test::Reset();
}

TEST(EncoderJ2kMemory, BatchEncodersPassOneTileAndLargerMaximaStay) {
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
  sp.tileWidth = sp.tileHeight = 64;
  EncoderJ2kMemorySpace space(sp);
  uint8_t ready = 0;
  space.Allocate(sp, 256, 256, 1, 8, 1, &ready);
  // 256 / 64 gives 4 tiles each way, and with a batch of one all 16 go in one pass.
  EXPECT_EQ(space.GetTilesPerPass(), 16);
  const uint64_t first = space.GetDeviceMemorySize();
  // A smaller request on the same space must not shrink it: the maximum width stays 256 and the
  // device memory does not drop.
  space.Allocate(sp, 64, 64, 1, 8, 1, &ready);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(space.maxWidth, 256u);
  EXPECT_GE(space.GetDeviceMemorySize(), first);
  // A batch of three gets three slots, and the tiles per pass fall from 16 to 1.
  space.Allocate(sp, 256, 256, 1, 8, 3, &ready);
  EXPECT_EQ(space.GetTilesPerPass(), 1);
  EXPECT_EQ(space.slots.size(), 3u);
  EXPECT_THROW(space.Allocate(sp, 0, 256, 1, 8, 1, &ready), vexaException);
}

}  // namespace

#endif  // !VEXA_USE_CUDA
