// The memory space's reservations for tile sizes and qualities at the edges of what the encoder
// accepts (reserved only, never committed).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "encoder_j2k/EncoderJ2kMemorySpace.h"

namespace {

struct Reservation {
  uint64_t deviceBytes, hostBytes;
  int64_t gatherPerTile, codeblocksPerImage;
  uint64_t maxCodestream;
};

Reservation Reserve(uint32_t w, uint32_t h, uint32_t c, int32_t tileWidth, int32_t tileHeight, bool lossless,
                    float maxQuality) {
  vexaEncoderJ2kStaticParameters_t p{};
  p.maxQuality = maxQuality;
  EncoderJ2kMemorySpace space(p);
  space.slots.resize(1);
  space.slotCount = 1;
  space.tilesPerPass = 1;
  const uint64_t device = space.ReserveBuffers(w, h, c, 8, tileWidth, tileHeight, lossless, 32, 32, 7);
  const EncoderJ2kSlot& slot = space.slots[0];
  return {device, static_cast<uint64_t>(space.hostArena.size), slot.gatherBytesPerTile, slot.codeblocksPerImage,
          space.GetMaxCodestreamSize(0)};
}

TEST(EncoderJ2kMemorySpace, TilesLargerThanTheImageReserveLikeTheImage) {
  const Reservation whole = Reserve(37, 23, 3, 0, 0, true, 1.0f);
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t sizes[][2] = {{37, 23}, {65535, 0}, {kMax, 0}, {kMax, kMax}, {0, 65535}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    const Reservation r = Reserve(37, 23, 3, size[0], size[1], true, 1.0f);
    EXPECT_EQ(r.deviceBytes, whole.deviceBytes);
    EXPECT_EQ(r.hostBytes, whole.hostBytes);
    EXPECT_EQ(r.gatherPerTile, whole.gatherPerTile);
    EXPECT_EQ(r.codeblocksPerImage, whole.codeblocksPerImage);
  }
}

TEST(EncoderJ2kMemorySpace, GatherAndCodestreamBoundsHoldEveryQualityAndTileSize) {
  // Above quality 1.0 the bit-planes outgrow the sample depth: at 150 the gather buffer holds
  // more than three times the raw tile (which noise needs there).
  const Reservation q100 = Reserve(64, 48, 1, 0, 0, false, 1.0f);
  const Reservation q150 = Reserve(64, 48, 1, 0, 0, false, 1.5f);
  EXPECT_EQ(q100.gatherPerTile, 64 * 48 * 2);
  EXPECT_GT(q150.gatherPerTile, 64 * 48 * 3);
  // Tiny tiles: the bound covers every tile's headers as well as its data.
  const Reservation tiny = Reserve(64, 48, 3, 2, 2, true, 1.0f);
  EXPECT_GE(tiny.maxCodestream, static_cast<uint64_t>(32 * 24) * (14 + 3 * 2 + 3 * 2 + tiny.gatherPerTile));
  EXPECT_GT(q150.maxCodestream, static_cast<uint64_t>(q150.gatherPerTile));
  // One huge tile: the gather count stays within what the kernels count in 32 bits.
  const Reservation huge = Reserve(30000, 30000, 3, 0, 0, false, 1.5f);
  EXPECT_LE(huge.gatherPerTile, std::numeric_limits<int32_t>::max());
  EXPECT_GT(huge.gatherPerTile, std::numeric_limits<int32_t>::max() - 128);
}

}  // namespace
