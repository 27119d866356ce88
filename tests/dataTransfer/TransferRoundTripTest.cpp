// Host image -> import -> device surface -> export -> host image, through the handle interface,
// for every host layout with and without the BGR conversion, over edge-heavy sizes and every
// lane order. The host buffers have pitches longer than a row and guard bytes, which must stay.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/DeviceSurfaceBuffer.h"
#include "dataTransfer/vexaDataTransfer.h"
#include "tests/dataTransfer/DeviceTestBuffer.h"

using namespace transfer_test;

namespace {

struct FormatCase {
  vexaSurfaceFormat_t host;
  vexaSurfaceFormat_t primary;     // the import's device surface
  uint32_t hostPixelBytes;
  vexaSurfaceFormat_t exportHost;  // what the export reports and delivers
  uint32_t exportPixelBytes;
  const char* name;
};

const FormatCase kFormats[] = {
    {VEXA_RGB8, VEXA_RGB8, 3, VEXA_RGB8, 3, "RGB8"},
    {VEXA_BGR8, VEXA_RGB8, 3, VEXA_RGB8, 3, "BGR8"},
    {VEXA_RGB12, VEXA_RGB12_PLANAR, 6, VEXA_RGB12, 6, "RGB12"},
    {VEXA_RGB16, VEXA_RGB16_PLANAR, 6, VEXA_RGB16, 6, "RGB16"},
    {VEXA_BGRX8, VEXA_RGB8, 4, VEXA_RGB8, 3, "BGRX8"},
};

// A host image: `pitch`-byte rows of which the first `rowBytes` are pixels, then guard bytes.
struct HostImage {
  uint32_t rowBytes, pitch, height;
  std::vector<uint8_t> bytes;
  HostImage(uint32_t row, uint32_t p, uint32_t h) : rowBytes(row), pitch(p), height(h), bytes(size_t{p} * h + kGuardBytes, kGuard) {}
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y)
      out.insert(out.end(), bytes.begin() + size_t{y} * pitch, bytes.begin() + size_t{y} * pitch + rowBytes);
    return out;
  }
  bool GuardsIntact() const {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = rowBytes; x < pitch; ++x)
        if (bytes[size_t{y} * pitch + x] != kGuard) return false;
    for (size_t i = size_t{pitch} * height; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

// The pixels an export delivers for host pixels `in` of format `f`: RGB order unless `bgr`.
std::vector<uint8_t> Expected(const FormatCase& f, const std::vector<uint8_t>& in, bool bgr) {
  if (f.hostPixelBytes == 6) return in;  // 16-bit layouts come back as they went in; no BGR option
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size(); i += f.hostPixelBytes) {
    uint8_t c0 = in[i], c1 = in[i + 1], c2 = in[i + 2];
    if (f.host != VEXA_RGB8) std::swap(c0, c2);  // BGR8 and BGRX8 hold blue first
    if (bgr) std::swap(c0, c2);
    out.insert(out.end(), {c0, c1, c2});
  }
  return out;
}

void RoundTrip(const FormatCase& f, uint32_t w, uint32_t h) {
  // Maxima above the image: planes lie max pitch x max height apart while rows use the current pitch.
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBuffer* primary = nullptr;
  ASSERT_EQ(vexaImportFromHostCreate(&import, f.host, w + 5, h + 2, &primary), VEXA_OK);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->format, f.primary);

  HostImage source(w * f.hostPixelBytes, w * f.hostPixelBytes + 7, h);
  const auto seeded = SeededBytes(source.bytes.size() - kGuardBytes, w * 1009 + h * 31 + f.host);
  std::copy(seeded.begin(), seeded.end(), source.bytes.begin());  // pixels and row padding alike
  ASSERT_EQ(vexaImportFromHostCopy(import, source.bytes.data(), w, source.pitch, h), VEXA_OK);
  EXPECT_EQ(primary->width, w);
  EXPECT_EQ(primary->height, h);

  vexaExportToHostHandle_t exporter = nullptr;
  vexaSurfaceFormat_t hostFormat = VEXA_I8;
  ASSERT_EQ(vexaExportToHostCreate(&exporter, &hostFormat, primary), VEXA_OK);
  EXPECT_EQ(hostFormat, f.exportHost);

  const std::vector<uint8_t> in = source.Pixels();
  const bool swapsInPlace = f.primary == VEXA_RGB8;
  const struct {
    int convert;
    bool expectBgr;
  } steps[] = {{0, false}, {1, true}, {0, swapsInPlace}, {1, false}};  // convert=1 leaves RGB8 surfaces in BGR
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "convert " << step.convert);
    HostImage out(w * f.exportPixelBytes, w * f.exportPixelBytes + 5, h);
    const vexaExportParameters_t parameters{step.convert};
    ASSERT_EQ(vexaExportToHostCopy(exporter, out.bytes.data(), w, out.pitch, h, &parameters), VEXA_OK);
    EXPECT_EQ(out.Pixels(), Expected(f, in, step.expectBgr));
    EXPECT_TRUE(out.GuardsIntact());
  }
  EXPECT_EQ(vexaExportToHostDestroy(exporter), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
}

}  // namespace

TEST(TransferRoundTrip, EveryLayoutSizeAndLaneOrder) {
  ForEachLaneOrder([] {
    for (const FormatCase& f : kFormats) {
      SCOPED_TRACE(f.name);
      for (uint32_t w : kWidths)
        for (uint32_t h : kHeights) {
          SCOPED_TRACE(testing::Message() << w << " x " << h);
          RoundTrip(f, w, h);
          if (HasFailure()) return;
        }
    }
  });
}

// The primary surface itself, as the encoder reads it: planes at k x max pitch x max height with
// rows at the current pitch; BGR8 and BGRX8 as RGB8.
TEST(TransferRoundTrip, PrimarySurfaceLayout) {
  const uint32_t w = 3, h = 2, maxW = 9, maxH = 5;
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    vexaImportFromHostHandle_t import = nullptr;
    vexaDeviceSurfaceBuffer* primary = nullptr;
    ASSERT_EQ(vexaImportFromHostCreate(&import, f.host, maxW, maxH, &primary), VEXA_OK);
    const auto in = SeededBytes(size_t{w} * h * f.hostPixelBytes, 77 + f.host);
    ASSERT_EQ(vexaImportFromHostCopy(import, in.data(), w, w * f.hostPixelBytes, h), VEXA_OK);
    ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
    std::vector<uint8_t> device(primary->GetMaxBytes());
    ASSERT_EQ(cudaMemcpy(device.data(), primary->GetPointer(), device.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &in[(size_t{y} * w + x) * f.hostPixelBytes];
        if (f.hostPixelBytes == 6) {
          EXPECT_EQ(primary->pitch, Round4(2 * w));
          for (uint32_t c = 0; c < 3; ++c) {
            const size_t at = size_t{c} * primary->maxPitch * maxH + size_t{y} * primary->pitch + 2 * x;
            EXPECT_EQ(device[at], p[2 * c]);
            EXPECT_EQ(device[at + 1], p[2 * c + 1]);
          }
        } else {
          const uint8_t* q = &device[size_t{y} * primary->pitch + 3 * x];
          const bool blueFirst = f.host != VEXA_RGB8;
          EXPECT_EQ(q[0], blueFirst ? p[2] : p[0]);
          EXPECT_EQ(q[1], p[1]);
          EXPECT_EQ(q[2], blueFirst ? p[0] : p[2]);
        }
      }
    EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
  }
}

// A BGR8 or 16-bit source is delivered as it is, whatever the conversion asks.
TEST(TransferRoundTrip, ConversionOnlyTouchesRgb8) {
  for (vexaSurfaceFormat_t format : {VEXA_BGR8, VEXA_I16, VEXA_RGB16}) {
    SCOPED_TRACE(format);
    const uint32_t w = 5, h = 3, pitch = GetSurfacePitch(format, w);
    DeviceTestBuffer memory(size_t{pitch} * h);
    const auto bytes = SeededBytes(size_t{pitch} * h, format);
    memory.Upload(bytes);
    vexaDeviceSurfaceBuffer surface;
    surface.Init(w, h, format);
    surface.isDirect = 1;
    surface.directPointer = memory.Bytes();
    vexaExportToHostHandle_t exporter = nullptr;
    vexaSurfaceFormat_t hostFormat = VEXA_I8;
    ASSERT_EQ(vexaExportToHostCreate(&exporter, &hostFormat, &surface), VEXA_OK);
    EXPECT_EQ(hostFormat, format);
    const uint32_t rowBytes = w * GetSurfaceChannels(format) * GetSurfaceBytesPerChannel(format);
    std::vector<uint8_t> out(size_t{rowBytes} * h);
    const vexaExportParameters_t bgr{1};
    ASSERT_EQ(vexaExportToHostCopy(exporter, out.data(), w, rowBytes, h, &bgr), VEXA_OK);
    for (uint32_t y = 0; y < h; ++y)
      EXPECT_EQ(0, std::memcmp(&out[size_t{y} * rowBytes], &bytes[size_t{y} * pitch], rowBytes));
    EXPECT_EQ(memory.Download(), bytes);
    EXPECT_EQ(vexaExportToHostDestroy(exporter), VEXA_OK);
  }
}

#if !defined(VEXA_USE_CUDA)
// Work queued on the per-thread default stream runs only when waited for, and fresh device memory
// holds a pattern: the import must not need a wait of its own, the export must wait for the
// stream, and no delivered byte may come from memory that was never written.
TEST(TransferRoundTrip, DeferredStreamsAndPoisonedMemory) {
  vexa::cpu::test::SetDeferredStreams(true);
  vexa::cpu::test::SetPoisonDeviceMemory(true, 0x5A);
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {65, 17}, {129, 33}}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      RoundTrip(f, w, h);
    }
  }
  vexa::cpu::test::Reset();
}
#endif
