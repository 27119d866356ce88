// The four conversion kernels against plain host references, on seeded data (padding included)
// over edge-heavy sizes, under every lane order, with guard bytes behind each output.
#include <gtest/gtest.h>

#include <cstring>

#include "dataTransfer/BGRXPackerKernel.h"
#include "dataTransfer/ColorChannelMergeKernel.h"
#include "dataTransfer/ColorChannelReplaceKernel.h"
#include "dataTransfer/ColorChannelSplitKernel.h"
#include "tests/dataTransfer/DeviceTestBuffer.h"

using namespace transfer_test;

namespace {

// Samples are little-endian: bytes 0x34, 0x12 read as 0x1234. The index is not checked, so at + 1
// must lie inside the vector.
uint16_t Sample(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
void PutSample(std::vector<uint8_t>& bytes, size_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Interleaved 6-byte pixels to planes; the padding sample of an odd-width plane row is 0.
std::vector<uint8_t> SplitReference(const std::vector<uint8_t>& src, uint32_t srcPitch, uint32_t planePitch,
                                    uint32_t width, uint32_t height) {
  // With width 3 and a plane pitch of 8, bytes 6 and 7 of each row are never written below and
  // keep this 0.
  std::vector<uint8_t> planes(size_t{3} * planePitch * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        PutSample(planes, size_t{c} * planePitch * height + size_t{y} * planePitch + 2 * x,
                  Sample(src, size_t{y} * srcPitch + 6 * x + 2 * c));
  return planes;
}

// Planes to interleaved 6-byte pixels over the whole destination pitch.
std::vector<uint8_t> MergeReference(const std::vector<uint8_t>& planes, uint32_t planePitch, uint32_t dstPitch,
                                    uint32_t height) {
  std::vector<uint8_t> dst(size_t{dstPitch} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t o = 0; o < dstPitch; ++o) {
      // Byte 10 of a row, for example, is pixel 1, channel 2, low byte, so it comes from offset 2
      // of the third plane's row. Because o runs to the pitch, padding is expected from the planes
      // too: at width 3 and pitch 20, bytes 18 and 19 are pixel 3 of channel 0, the padding sample
      // of that plane's row.
      const uint32_t pixel = o / 6, channel = (o % 6) / 2;
      dst[size_t{y} * dstPitch + o] = planes[size_t{channel} * planePitch * height + size_t{y} * planePitch +
                                             2 * pixel + o % 2];
    }
  return dst;
}

// Byte 0 and 2 of every pixel below the width exchanged; padding bytes as they were.
std::vector<uint8_t> SwapReference(std::vector<uint8_t> img, uint32_t pitch, uint32_t width, uint32_t height) {
  // The image was taken by value, so the caller's copy stays unswapped and can still be uploaded
  // as the kernel's input.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) std::swap(img[size_t{y} * pitch + 3 * x], img[size_t{y} * pitch + 3 * x + 2]);
  return img;
}

// BGRX to RGB; padding bytes of a destination row are 0.
std::vector<uint8_t> PackReference(const std::vector<uint8_t>& src, uint32_t srcPitch, uint32_t dstPitch,
                                   uint32_t width, uint32_t height) {
  std::vector<uint8_t> dst(size_t{dstPitch} * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // The fourth byte, p[3], never reaches the output.
      const uint8_t* p = &src[size_t{y} * srcPitch + 4 * x];
      uint8_t* q = &dst[size_t{y} * dstPitch + 3 * x];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  return dst;
}

template <class Body>
void ForEachSize(Body body) {
  for (uint32_t w : kWidths)
    for (uint32_t h : kHeights) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      body(w, h);
      // An ASSERT in the body leaves only the body, so the sweep has to look for failures itself.
      // HasFailure counts EXPECT failures as well, so the first bad size ends it.
      if (testing::Test::HasFailure()) return;
    }
}

void Sync() { ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess); }

}  // namespace

TEST(TransferKernels, SplitMatchesReference) {
  ForEachLaneOrder([] {
    ForEachSize([](uint32_t w, uint32_t h) {
      const uint32_t srcPitch = Round4(6 * w), planePitch = Round4(2 * w);
      const auto src = SeededBytes(size_t{srcPitch} * h, w * 131 + h);
      DeviceTestBuffer in(src.size()), out(size_t{3} * planePitch * h);
      in.Upload(src);
      // The three planes share one buffer. Pointers count 32-bit words, so at w = 3, h = 2 the
      // plane pitch of 8 bytes puts g 4 words, or 16 bytes, after r, which is where SplitReference
      // writes channel 1.
      uint32_t* r = out.Words();
      uint32_t* g = r + planePitch / 4 * h;
      uint32_t* b = g + planePitch / 4 * h;
      LaunchColorChannelSplit(r, g, b, planePitch / 4, in.Words(), srcPitch / 4, w, h);
      // The launch error is read first; the result is downloaded only after Sync has waited for
      // the queued work.
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      Sync();
      EXPECT_EQ(out.Download(), SplitReference(src, srcPitch, planePitch, w, h));
    });
  });
}

TEST(TransferKernels, MergeMatchesReference) {
  // MergeReference takes no bit depth, so at 12 bits too all 16 bits of each seeded sample must
  // come through unmasked.
  for (int bits : {12, 16}) {
    SCOPED_TRACE(bits);
    ForEachLaneOrder([bits] {
      ForEachSize([bits](uint32_t w, uint32_t h) {
        const uint32_t dstPitch = Round4(6 * w), planePitch = Round4(2 * w);
        const auto planes = SeededBytes(size_t{3} * planePitch * h, w * 7 + h * 3 + bits);
        DeviceTestBuffer in(planes.size()), out(size_t{dstPitch} * h);
        in.Upload(planes);
        const uint32_t* r = in.Words();
        const uint32_t* g = r + planePitch / 4 * h;
        const uint32_t* b = g + planePitch / 4 * h;
        LaunchColorChannelMerge(bits, out.Words(), dstPitch / 4, r, g, b, planePitch / 4, w, h);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        Sync();
        EXPECT_EQ(out.Download(), MergeReference(planes, planePitch, dstPitch, h));
      });
    });
  }
}

TEST(TransferKernels, ReplaceInPlaceAndOutOfPlaceMatchReference) {
  ForEachLaneOrder([] {
    ForEachSize([](uint32_t w, uint32_t h) {
      const uint32_t pitch = Round4(3 * w);
      const auto img = SeededBytes(size_t{pitch} * h, w * 17 + h);
      const auto expected = SwapReference(img, pitch, w, h);
      DeviceTestBuffer inPlace(img.size());
      inPlace.Upload(img);
      // Source and destination are the same memory, so bytes 0 and 2 of a pixel must both be read
      // before either is overwritten.
      LaunchColorChannelReplace(inPlace.Words(), pitch / 4, inPlace.Words(), pitch / 4, w, h);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      DeviceTestBuffer src(img.size()), dst(img.size());
      src.Upload(img);
      dst.Upload(img);  // padding of the destination is left alone, so start it equal
      LaunchColorChannelReplace(dst.Words(), pitch / 4, src.Words(), pitch / 4, w, h);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      Sync();
      EXPECT_EQ(inPlace.Download(), expected);
      EXPECT_EQ(dst.Download(), expected);
      EXPECT_EQ(src.Download(), img);
    });
  });
}

TEST(TransferKernels, BGRXPackerMatchesReference) {
  ForEachLaneOrder([] {
    ForEachSize([](uint32_t w, uint32_t h) {
      // BGRX rows are whole words already, RGB rows may not be: w = 5 gives 20 source bytes, and
      // 15 rounded to 16, whose last byte must arrive as 0.
      const uint32_t srcPitch = 4 * w, dstPitch = Round4(3 * w);
      const auto src = SeededBytes(size_t{srcPitch} * h, w * 5 + h * 11);
      DeviceTestBuffer in(src.size()), out(size_t{dstPitch} * h);
      in.Upload(src);
      LaunchBGRXPacker(out.Words(), dstPitch / 4, in.Words(), srcPitch / 4, w, h);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      Sync();
      EXPECT_EQ(out.Download(), PackReference(src, srcPitch, dstPitch, w, h));
    });
  });
}
