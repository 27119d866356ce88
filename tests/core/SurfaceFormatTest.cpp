/*
 * Checks the arithmetic that sizes images: channels, bytes per channel and bit depth of each
 * format, rows rounded up to 4 bytes, and whole buffer sizes. The surface buffer builds on these
 * numbers: it turns interleaved formats of more than 8 bits into planar ones, remembers the
 * largest size, and finds its memory either by a direct pointer or through an arena slice.
 */
#include <gtest/gtest.h>

#include "core/DeviceSurfaceBuffer.h"
#include "core/MemSpace.h"
#include "core/SurfaceFormat.h"
#include "core/vexaDeviceSurface.h"
#include "core/vexaException.h"

TEST(SurfaceFormat, PropertyTable) {
  // A row is width * channels * bytes rounded up to 4: RGB12 gives 5 * 3 * 2 = 30, so 32. Planar
  // formats count one plane only, so RGB12_PLANAR gives 5 * 2 = 10, so 12. Values outside the
  // enumeration give zeros and "Other".
  const struct {
    vexaSurfaceFormat_t format;
    uint32_t channels, bytes, depth;
    uint32_t pitch5;  // row bytes of a width of 5
    const char* name;
  } cases[] = {
      {VEXA_I8, 1, 1, 8, 8, "I8"},         {VEXA_I10, 1, 2, 10, 12, "I10"},
      {VEXA_I12, 1, 2, 12, 12, "I12"},     {VEXA_I14, 1, 2, 14, 12, "I14"},
      {VEXA_I16, 1, 2, 16, 12, "I16"},     {VEXA_RGB8, 3, 1, 8, 16, "RGB8"},
      {VEXA_BGR8, 3, 1, 8, 16, "BGR8"},    {VEXA_RGB12, 3, 2, 12, 32, "RGB12"},
      {VEXA_RGB16, 3, 2, 16, 32, "RGB16"}, {VEXA_BGRX8, 4, 1, 8, 20, "Other"},
      {VEXA_CRCBY, 3, 1, 8, 16, "CrCbY"},  {VEXA_YCBCR, 3, 1, 8, 16, "YCbCr"},
      {VEXA_RGB32, 3, 4, 32, 60, "Other"}, {VEXA_RGB12_PLANAR, 3, 2, 12, 12, "Other"},
      {VEXA_RGB16_PLANAR, 3, 2, 16, 12, "Other"},
      {static_cast<vexaSurfaceFormat_t>(15), 0, 0, 0, 0, "Other"},
      {static_cast<vexaSurfaceFormat_t>(-1), 0, 0, 0, 0, "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    EXPECT_EQ(GetSurfaceChannels(c.format), c.channels);
    EXPECT_EQ(GetSurfaceBytesPerChannel(c.format), c.bytes);
    EXPECT_EQ(GetSurfaceBitDepth(c.format), c.depth);
    EXPECT_EQ(GetSurfacePitch(c.format, 5), c.pitch5);
    EXPECT_STREQ(GetSurfaceFormatName(c.format), c.name);
  }
  // 3 * 3 * 2 = 18 rounds up to 20, while the next two, 12 and 36, are already multiples of 4.
  EXPECT_EQ(GetSurfacePitch(VEXA_RGB12, 3), 20u);
  EXPECT_EQ(GetSurfacePitch(VEXA_BGRX8, 3), 12u);
  EXPECT_EQ(GetSurfacePitch(VEXA_RGB32, 3), 36u);
}

TEST(SurfaceFormat, BufferSizesPlanarAndAlignedPitch) {
  // A plane row is 3 * 2 = 6 bytes, rounded to 8; two rows in three planes make 48. The
  // interleaved CRCBY row of 15 rounds to 16, and two rows make 32.
  EXPECT_EQ(GetSurfaceBufferSize(VEXA_RGB16_PLANAR, 3, 2), 48u);
  EXPECT_EQ(GetSurfaceBufferSize(VEXA_RGB12_PLANAR, 3, 2), 48u);
  EXPECT_EQ(GetSurfaceBufferSize(VEXA_CRCBY, 5, 2), 32u);
  EXPECT_EQ(GetSurfaceBufferSize(VEXA_YCBCR, 5, 2), 32u);
  EXPECT_EQ(GetSurfaceBufferSize(VEXA_RGB32, 3, 2), 72u);
  // These formats have no buffer size and give 0 whatever the dimensions.
  for (int f = 0; f <= 9; ++f) EXPECT_EQ(GetSurfaceBufferSize(static_cast<vexaSurfaceFormat_t>(f), 7, 7), 0u) << f;
  // Beyond 32 bits: three planes of 65535 x 65535 16-bit samples.
  EXPECT_EQ(GetSurfaceBufferSize(VEXA_RGB16_PLANAR, 65535, 65535), 3ull * 65535 * 131072);

  EXPECT_EQ(ToPlanarSurfaceFormat(VEXA_RGB12), VEXA_RGB12_PLANAR);
  EXPECT_EQ(ToPlanarSurfaceFormat(VEXA_RGB16), VEXA_RGB16_PLANAR);
  EXPECT_EQ(ToPlanarSurfaceFormat(VEXA_RGB8), VEXA_RGB8);
  // A format that is already planar stays as it is, so converting twice does no harm.
  EXPECT_EQ(ToPlanarSurfaceFormat(VEXA_RGB16_PLANAR), VEXA_RGB16_PLANAR);

  EXPECT_EQ(GetPitchAlignment(), 4u);
  EXPECT_EQ(GetAlignedPitch(5, 3, 1, 4), 16u);
  EXPECT_EQ(GetAlignedPitch(3, 3, 2, 4), 20u);
  EXPECT_EQ(GetAlignedPitch(4, 1, 1, 4), 4u);
}

TEST(DeviceSurfaceBuffer, StubInitAndSetSize) {
  vexaDeviceSurfaceBuffer* stub = nullptr;
  ASSERT_EQ(vexaDeviceSurfaceBufferStubCreate(VEXA_RGB16, 7, 4, &stub), VEXA_OK);
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->format, VEXA_RGB16_PLANAR);
  EXPECT_EQ(stub->maxPitch, 16u);  // round4(2 x 7)
  EXPECT_EQ(stub->pitch, 16u);
  EXPECT_EQ(stub->width, 7u);
  EXPECT_EQ(stub->height, 4u);
  EXPECT_EQ(stub->pitchAlignment, 4u);
  EXPECT_EQ(stub->channels, 3u);
  EXPECT_EQ(stub->bytesPerSample, 2.0f);
  EXPECT_FALSE(stub->isDirect);
  EXPECT_EQ(stub->directPointer, nullptr);
  // Three planes of 4 rows at the maximum pitch of 16: 192 bytes, whatever current size is set
  // later.
  EXPECT_EQ(stub->GetMaxBytes(), 3u * 4 * 16);

  stub->SetSize(3, 2);
  // The pitch follows the current width: 2 * 3 = 6, rounded to 8.
  EXPECT_EQ(stub->pitch, 8u);
  // Each pair breaks one limit only, 8 over the width of 7 and 5 over the height of 4. A refused
  // size must leave the 3 x 2 set before untouched.
  for (auto [w, h] : {std::pair{8u, 2u}, std::pair{3u, 5u}}) {
    try {
      stub->SetSize(w, h);
      ADD_FAILURE() << "no throw";
    } catch (const vexaException& e) {
      EXPECT_EQ(e.GetStatus(), VEXA_INVALID_SIZE);
    }
    EXPECT_EQ(stub->width, 3u);
    EXPECT_EQ(stub->height, 2u);
    EXPECT_EQ(stub->pitch, 8u);
  }
  // No memory yet: the arena slice has no arena.
  EXPECT_THROW(stub->GetPointer(), vexaException);

  ASSERT_EQ(vexaDeviceSurfaceBufferStubDestroy(&stub), VEXA_OK);
  EXPECT_EQ(stub, nullptr);
  EXPECT_EQ(vexaDeviceSurfaceBufferStubDestroy(&stub), VEXA_OK);
  EXPECT_EQ(vexaDeviceSurfaceBufferStubDestroy(nullptr), VEXA_OK);
  EXPECT_EQ(vexaDeviceSurfaceBufferStubCreate(VEXA_I8, 1, 1, nullptr), VEXA_INVALID_VALUE);
}

TEST(DeviceSurfaceBuffer, PointerDirectOrThroughArena) {
  vexaDeviceSurfaceBuffer surface;
  surface.Init(4, 4, VEXA_I8);
  int cell = 0;
  surface.isDirect = 1;
  surface.directPointer = &cell;
  EXPECT_EQ(surface.GetPointer(), &cell);

  surface.isDirect = 0;
  void* block = reinterpret_cast<void*>(uintptr_t{0x10000});
  // The slice holds the address of the arena's base pointer, not the base itself, so it follows a
  // block that is allocated or moved later. Here 0x10000 + 256 gives 0x10100; the address is only
  // compared, never read.
  surface.arenaSlice.arenaBase = &block;
  surface.arenaSlice.offset = 256;
  EXPECT_EQ(surface.GetPointer(), reinterpret_cast<void*>(uintptr_t{0x10100}));
}
