// Hostile streams through the whole decode: cut anywhere, bytes flipped, lengths past the end,
// huge sizes. Every call ends in a status within bounded time; the sanitizer build checks that
// nothing is read or written out of bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "DecodeExercise.h"
#include "DecoderJ2kFixture.h"
#include "ReaderTestUtil.h"

namespace {

using namespace dectest;

TEST(DecoderJ2kHostile, CutAndFlippedStreamsEndInAStatus) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const auto start = std::chrono::steady_clock::now();
  const Image image = MakeImage(70, 50, 3, 8, 9);
  std::mt19937 rng(5);
  for (const char* options : {"-t 32,32 -TP R -SOP -EPH -n 3", "-I -r 10 -c [32,32],[16,16] -p RPCL"}) {
    for (const char* extension : {".j2k", ".jp2"}) {
      const std::vector<uint8_t> stream = EncodeWithTool("opj_compress", image, options, extension);
      ASSERT_FALSE(stream.empty());
      for (size_t n = 0; n < stream.size(); n += 1 + n / 9) {
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
        ExerciseDecode(cut.data(), cut.size());
      }
      for (int k = 0; k < 60; ++k) {
        std::vector<uint8_t> flipped = stream;
        const int flips = 1 + k % 4;
        for (int i = 0; i < flips; ++i) flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        ExerciseDecode(flipped.data(), flipped.size());
      }
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(240));
}

TEST(DecoderJ2kHostile, LengthsAndSizesBeyondTheStream) {
  using namespace readertest;
  // Tile-part lengths past the end, a packet body longer than the stream, a huge image.
  Siz s;
  s.width = 40;
  s.height = 30;
  s.tileWidth = 16;
  s.tileHeight = 16;
  Writer w;
  w.raw(MainHeader(s));
  w.raw(SotSegment(0, 0x7FFFFFF0)).u16(0xFF93).raw(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x12});
  w.raw(TilePart(1, {}, Bytes(40, 0xC7)));
  w.raw(TilePart(5, {}, Bytes{0x80}));
  const Bytes bad = w.b;
  for (const Bytes& b : {bad, Bytes(bad.begin(), bad.end() - 3)}) {
    const std::vector<vexaStatus_t> statuses = ExerciseDecode(b.data(), b.size());
    EXPECT_FALSE(statuses.empty()) << "the header is valid: the decode runs and ends in a status";
  }
  // An image far beyond any device: Create refuses it in bounded time.
  Siz huge;
  huge.width = 60000;
  huge.height = 60000;
  huge.tileWidth = 60000;
  huge.tileHeight = 60000;
  huge.depths = {7, 7, 7};
  const Bytes stream = Codestream(huge);
  vexaJ2kImageInfo_t info{};
  ASSERT_EQ(vexaDecoderJ2kPredecode(&info, stream.data(), stream.size()), VEXA_OK);
  vexaDecoderJ2kStaticParameters_t sp{};
  sp.imageInfo = &info;
  vexaDecoderJ2kHandle_t handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  EXPECT_EQ(vexaDecoderJ2kCreate(&handle, &sp, info.width, info.height, 1, &surface), VEXA_INSUFFICIENT_DEVICE_MEMORY);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(vexaDecoderJ2kCreate(&handle, &sp, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, &surface), VEXA_INSUFFICIENT_DEVICE_MEMORY);
  FreeImageInfo(info);
}

TEST(DecoderJ2kHostile, FuzzRegressionsDecode) {
  const auto dir = std::filesystem::path(VEXA_SOURCE_DIR) / "tests" / "decoder_j2k" / "fuzz" / "regressions";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<uint8_t> bytes = ReadFile(entry.path().string());
    ExerciseDecode(bytes.data(), bytes.size());
  }
}

}  // namespace
