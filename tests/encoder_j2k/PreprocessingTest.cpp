// Preprocessing kernels (level shift, RCT, ICT, subsampling) against the scalar formulas,
// on tiled images with tiles at both origin parities, under every lane order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "encoder_j2k/Preprocessing.h"
#include "encoder_j2k/TileGrid.h"
#include "platform/cuda/vexa_cuda.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

// Drives the preprocessing calls on small generated images and demands exact equality with a
// scalar calculation made from the same host bytes. RunCase is the main path: MakeSource builds
// the image, the bytes go to the device, and each tile passes through the colour transform or the
// level shift and then the subsampling of its reduced components. Reference repeats those steps in
// the same order, and the planes are read back and compared sample by sample. The remaining tests
// use values worked out by hand for rounding, clipped boxes and the division of large tiles into
// launches.
enum class Mct { None, On };

// The reference shifts 16-bit samples down by sourceDepth - codedDepth when the source is deeper,
// and by nothing otherwise. The reversible flag also fixes how the output planes are read: int32
// when true, float when false.
struct Case {
  vexaSurfaceFormat_t format;
  int32_t codedDepth;
  int32_t sourceDepth;
  bool reversible;
  Mct mct;
  int32_t ss;  // subsampling factor of components 2 and 3 (both directions)
  const char* name;
};

// Image in host memory, laid out as the import library leaves it on the device: 8-bit data
// interleaved with the format's pitch; 16-bit data in planes of the image pitch whose
// starts are max pitch x max height apart.
struct SourceImage {
  vexaSurfaceFormat_t format;
  int32_t width, height, channels, bytesPerSample;
  int32_t pitchSamples;      // row pitch in samples (bytes for 8-bit)
  uint64_t planeStride;      // samples between planes (16-bit)
  std::vector<uint8_t> bytes;

  // Pitch and plane stride count samples while the storage is bytes, hence the factor 2 in the
  // 16-bit branch. The copy through memcpy reads a 16-bit value from the byte vector without an
  // aliasing cast.
  uint32_t At(int32_t c, int32_t x, int32_t y) const {
    if (bytesPerSample == 1) return bytes[static_cast<size_t>(y) * pitchSamples + static_cast<size_t>(x) * channels + c];
    uint16_t v;
    std::memcpy(&v, bytes.data() + 2 * (c * planeStride + static_cast<size_t>(y) * pitchSamples + x), 2);
    return v;
  }
};

SourceImage MakeSource(vexaSurfaceFormat_t format, int32_t w, int32_t h, int32_t sampleBits, uint32_t seed) {
  SourceImage s{};
  s.format = format;
  s.width = w;
  s.height = h;
  s.channels = static_cast<int32_t>(GetSurfaceChannels(format));
  s.bytesPerSample = static_cast<int32_t>(GetSurfaceBytesPerChannel(format));
  s.pitchSamples = static_cast<int32_t>(GetSurfacePitch(format, w) / s.bytesPerSample);
  // Only the plane stride uses the enlarged size; the row pitch comes from the real width. A
  // kernel that took pitch x height as the distance between planes would therefore read the wrong
  // samples from the second component on.
  const int32_t maxW = w + 7, maxH = h + 3;  // a surface made for a larger maximum size
  s.planeStride = s.bytesPerSample == 2 ? GetSurfacePitch(format, maxW) / 2ull * maxH : 0;
  // For 8-bit data the pitch already spans all interleaved channels of a row, so the channel count
  // is not multiplied in again.
  const size_t total = s.bytesPerSample == 1 ? static_cast<size_t>(s.pitchSamples) * h
                                             : 2 * s.planeStride * s.channels;
  s.bytes.assign(total, 0);
  std::mt19937 rng(seed);
  for (int32_t c = 0; c < s.channels; ++c) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v = rng() & ((1u << sampleBits) - 1);
        // The two patterns overlap at some positions, and the later one wins: at x = y = c = 0
        // both conditions hold and the sample ends up 0.
        if ((x + y + c) % 17 == 0) v = (1u << sampleBits) - 1;  // extremes of the range
        if ((x + 2 * y + c) % 19 == 0) v = 0;
        if (s.bytesPerSample == 1) {
          s.bytes[static_cast<size_t>(y) * s.pitchSamples + static_cast<size_t>(x) * s.channels + c] = static_cast<uint8_t>(v);
        } else {
          const uint16_t v16 = static_cast<uint16_t>(v);
          std::memcpy(s.bytes.data() + 2 * (c * s.planeStride + static_cast<size_t>(y) * s.pitchSamples + x), &v16, 2);
        }
      }
    }
  }
  return s;
}

// Scalar formulas of one tile: full-size planes (tile width as pitch) after the level shift
// and colour transform, then the box average of subsampled components.
std::vector<std::vector<double>> Reference(const Case& k, const SourceImage& s, const EncoderTile& t,
                                           const TileGrid& g) {
  // With a 16-bit source coded at 10 bits the shift is 6. For a 12-bit coded depth the offset is
  // 2048 and the top value 4095.
  const int32_t shift = k.sourceDepth > k.codedDepth ? k.sourceDepth - k.codedDepth : 0;
  const int32_t offset = 1 << (k.codedDepth - 1), top = (1 << k.codedDepth) - 1;
  // The order is shift, clamp, then offset. Coding 9 bits from a 12-bit source with samples of up
  // to 13 bits, 8191 >> 3 = 1023 is clamped to 511 and becomes 255. The 8-bit branch ignores both
  // depths.
  auto sample = [&](int32_t c, int32_t x, int32_t y) -> int32_t {
    int32_t v = static_cast<int32_t>(s.At(c, x, y));
    if (s.bytesPerSample == 1) return v - 128;
    v >>= shift;
    return (v > top ? top : v) - offset;
  };
  const size_t n = static_cast<size_t>(t.width) * t.height;
  std::vector<std::vector<double>> planes(t.components, std::vector<double>(n));
  for (int32_t y = 0; y < t.height; ++y) {
    for (int32_t x = 0; x < t.width; ++x) {
      const size_t i = static_cast<size_t>(y) * t.width + x;
      const int32_t X = t.x0 + x, Y = t.y0 + y;
      if (k.mct == Mct::On) {
        const int32_t r = sample(0, X, Y), gg = sample(1, X, Y), b = sample(2, X, Y);
        // Reversible output alone does not select the integer transform: once the grid is
        // subsampled, the floating-point transform is used and its results are rounded to integers
        // further down.
        if (k.reversible && !g.subsampled) {
          // The shift rounds a negative sum down, where a division by 4 would round it toward
          // zero.
          planes[0][i] = (r + 2 * gg + b) >> 2;
          planes[1][i] = b - gg;
          planes[2][i] = r - gg;
        } else {
          const float rf = static_cast<float>(r), gf = static_cast<float>(gg), bf = static_cast<float>(b);
          // The nesting of the fused operations matters because the comparison is exact: the green
          // product is rounded first, then red and blue are each added with a single rounding.
          // Regrouping the terms can change the last bit.
          const float o[3] = {std::fmaf(bf, 0.114f, std::fmaf(rf, 0.299f, gf * 0.587f)),
                              std::fmaf(bf, 0.5f, std::fmaf(rf, -0.1687f, gf * -0.3313f)),
                              std::fmaf(bf, -0.0813f, std::fmaf(rf, 0.5f, gf * -0.4187f))};
          // nearbyint follows the current rounding mode, which by default sends ties to the even
          // integer.
          for (int c = 0; c < 3; ++c) planes[c][i] = k.reversible ? std::nearbyint(o[c]) : o[c];
        }
      } else {
        for (int32_t c = 0; c < t.components; ++c) planes[c][i] = sample(c, X, Y);
      }
    }
  }
  for (int32_t c = 0; c < t.components; ++c) {
    const int32_t dx = g.XRsiz[c], dy = g.YRsiz[c];
    if (dx * dy <= 1) continue;
    // Both ends of the component's range are rounded up. A tile covering x = 5 to 9 with factor 2
    // starts at component column 3 and has (10 + 1) / 2 - 3 = 2 columns, so x = 5 belongs to none
    // of its boxes.
    const int32_t cx0 = (t.x0 + dx - 1) / dx, cy0 = (t.y0 + dy - 1) / dy;
    const int32_t cw = (t.x0 + t.width + dx - 1) / dx - cx0, ch = (t.y0 + t.height + dy - 1) / dy - cy0;
    EXPECT_EQ(cw, t.componentWidths[c]);
    EXPECT_EQ(ch, t.componentHeights[c]);
    std::vector<double> out(static_cast<size_t>(cw) * ch);
    for (int32_t j = 0; j < ch; ++j) {
      for (int32_t i = 0; i < cw; ++i) {
        // Boxes are cut at the tile's far edge and the divisor below counts just the samples left.
        // For x = 10 to 12 with factor 2 the second box holds x = 12 alone. The rounded-up extent
        // guarantees that a box is never empty.
        const int32_t xa = std::max((cx0 + i) * dx, t.x0) - t.x0, xb = std::min((cx0 + i + 1) * dx, t.x0 + t.width) - t.x0;
        const int32_t ya = std::max((cy0 + j) * dy, t.y0) - t.y0, yb = std::min((cy0 + j + 1) * dy, t.y0 + t.height) - t.y0;
        float sum = 0;
        // The sum runs down each column before moving to the next. Float addition depends on
        // order, so swapping the loops could break the exact match for the irreversible cases.
        for (int32_t x = xa; x < xb; ++x)
          for (int32_t y = ya; y < yb; ++y) sum += static_cast<float>(planes[c][static_cast<size_t>(y) * t.width + x]);
        const float mean = sum / static_cast<float>((xb - xa) * (yb - ya));
        // Truncation goes toward zero, so a reversible mean of -1.75 becomes -1, unlike the
        // downward rounding of the integer colour transform.
        out[static_cast<size_t>(j) * cw + i] = k.reversible ? std::trunc(mean) : mean;
      }
    }
    planes[c] = out;
  }
  return planes;
}

class PreprocessingTest : public ::testing::Test {
 protected:
  void TearDown() override {
#if !defined(VEXA_USE_CUDA)
    vexa::cpu::test::Reset();
#endif
  }

  // Runs the encoder's preprocessing order for every tile of a W x H image (13 x 11 in 5 x 4
  // tiles unless given) and compares each plane with the formulas.
  void RunCase(const Case& k, int order, KernelShape kernels = kDeviceKernelShape, int32_t W = 13, int32_t H = 11,
               int32_t TW = 5, int32_t TH = 4) {
#if !defined(VEXA_USE_CUDA)
    const vexa::cpu::test::LaneOrder orders[] = {vexa::cpu::test::LaneOrder::Forward,
                                                 vexa::cpu::test::LaneOrder::Reverse,
                                                 vexa::cpu::test::LaneOrder::Shuffled};
    vexa::cpu::test::SetLaneOrder(orders[order], 99 + order);
#endif
    // 16-bit samples carry one bit more than declared, so that the clamp to the coded range shows.
    const int32_t bits = GetSurfaceBytesPerChannel(k.format) == 2 ? std::min(16, k.sourceDepth + 1) : 8;
    // The seed depends on the order, so each lane order sees a different image, and a given order
    // always sees the same one.
    const SourceImage src = MakeSource(k.format, W, H, bits, 1234 + order);
    void* dsrc = nullptr;
    ASSERT_EQ(cudaMalloc(&dsrc, src.bytes.size()), cudaSuccess);
    cudaMemcpy(dsrc, src.bytes.data(), src.bytes.size(), cudaMemcpyHostToDevice);

    TileGrid grid;
    const int32_t C = static_cast<int32_t>(GetSurfaceChannels(k.format));
    grid.XRsiz.assign(C, 1);
    grid.YRsiz.assign(C, 1);
    // Component 0 keeps full resolution; the factor applies from the second component on and has
    // no effect on one-channel formats.
    for (int32_t c = 1; c < C; ++c) grid.XRsiz[c] = grid.YRsiz[c] = k.ss;
    grid.subsampled = k.ss > 1;
    grid.Init(k.format, k.codedDepth, W, H, TW, TH);
    grid.source = dsrc;
    grid.sourcePlaneStride = src.planeStride;
    grid.ComputeTiles(k.format, 0);
    // The default 13 x 11 image in 5 x 4 tiles gives 3 x 3 = 9 tiles, those in the last column and
    // row being 3 samples wide and 3 high.
    ASSERT_EQ(grid.tileCount, ((W + TW - 1) / TW) * ((H + TH - 1) / TH));

    for (int32_t ti = 0; ti < grid.tileCount; ++ti) {
      const EncoderTile& t = grid.tiles[ti];
      const size_t n = static_cast<size_t>(t.width) * t.height;
      // There is one buffer more than there are components, and each has the full tile size,
      // because subsampled components are also written at full resolution first. Results are read
      // through whatever pointers the calls leave in this array.
      std::vector<void*> planes(C + 1);
      for (auto& p : planes) {
        ASSERT_EQ(cudaMalloc(&p, n * 4), cudaSuccess);
        // The fill makes a sample that no kernel wrote show up as a mismatch; a zero fill could
        // pass for a valid result.
        cudaMemset(p, 0xCD, n * 4);
      }
      cudaError_t e;
      if (C == 3 && k.mct == Mct::On) {
        e = ForwardColorTransform(grid, t, planes.data(), k.reversible, k.format, k.sourceDepth, k.codedDepth, 0,
                                  kernels);
      } else {
        e = DCLevelShift(grid, t, planes.data(), k.reversible, k.format, k.sourceDepth, k.codedDepth, 0);
      }
      EXPECT_EQ(e, cudaSuccess);
      for (int32_t c = 0; c < C; ++c) {
        // Subsampling has to follow the colour transform, which combines the three components
        // pixel by pixel at full resolution.
        if (grid.XRsiz[c] * grid.YRsiz[c] > 1) {
          EXPECT_EQ(grid.SubsampleComponent(t, planes.data(), k.reversible, c, grid.XRsiz[c], grid.YRsiz[c], 0),
                    cudaSuccess);
        }
      }
      ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
      const auto expected = Reference(k, src, t, grid);
      for (int32_t c = 0; c < C; ++c) {
        // A subsampled plane is packed at its own component width, not at the tile width, so the
        // first m values are the whole result.
        const size_t m = static_cast<size_t>(t.componentWidths[c]) * t.componentHeights[c];
        ASSERT_EQ(expected[c].size(), m);
        std::vector<uint32_t> got(m);
        cudaMemcpy(got.data(), planes[c], m * 4, cudaMemcpyDeviceToHost);
        for (size_t i = 0; i < m; ++i) {
          double v;
          // Both sample types take 4 bytes, so the plane is fetched as raw words and interpreted
          // here. int32 and float values convert to double without loss, which keeps the equality
          // test exact.
          if (k.reversible) {
            v = static_cast<int32_t>(got[i]);
          } else {
            float f;
            std::memcpy(&f, &got[i], 4);
            v = f;
          }
          ASSERT_EQ(v, expected[c][i]) << k.name << " tile " << ti << " comp " << c << " #" << i << " order " << order;
        }
      }
      for (void* p : planes) cudaFree(p);
    }
    cudaFree(dsrc);
  }
};

const Case kCases[] = {
    {VEXA_RGB8, 8, 8, true, Mct::On, 1, "RGB8 RCT"},
    {VEXA_RGB8, 8, 8, false, Mct::On, 1, "RGB8 ICT"},
    {VEXA_RGB8, 8, 8, true, Mct::None, 1, "RGB8 shift"},
    {VEXA_RGB8, 8, 8, false, Mct::None, 1, "RGB8 shift lossy"},
    {VEXA_I8, 8, 8, true, Mct::None, 1, "I8"},
    {VEXA_RGB16_PLANAR, 16, 16, true, Mct::On, 1, "RGB16 RCT"},
    {VEXA_RGB16_PLANAR, 16, 16, false, Mct::On, 1, "RGB16 ICT"},
    {VEXA_RGB16_PLANAR, 12, 16, true, Mct::On, 1, "RGB16 coded 12 RCT"},
    {VEXA_RGB16_PLANAR, 10, 16, false, Mct::None, 1, "RGB16 coded 10 shift"},
    {VEXA_RGB16_PLANAR, 8, 16, false, Mct::On, 1, "RGB16 coded 8 ICT"},
    {VEXA_RGB12_PLANAR, 12, 13, true, Mct::On, 1, "RGB12 samples above range"},
    {VEXA_RGB12_PLANAR, 9, 12, false, Mct::On, 1, "RGB12 coded 9 ICT"},
    {VEXA_I16, 14, 16, true, Mct::None, 1, "I16 coded 14"},
    {VEXA_RGB8, 8, 8, true, Mct::On, 2, "RGB8 4:2:0 reversible (rounded ICT)"},
    {VEXA_RGB8, 8, 8, false, Mct::On, 2, "RGB8 4:2:0 ICT"},
    {VEXA_RGB8, 8, 8, true, Mct::None, 3, "RGB8 noMCT ss 3"},
    {VEXA_RGB16_PLANAR, 11, 16, false, Mct::On, 2, "RGB16 coded 11 4:2:0"},
};

TEST_F(PreprocessingTest, KernelsMatchFormulas) {
  for (const Case& k : kCases) {
    // The order is an index into RunCase's table of three lane orders. A failed ASSERT inside
    // RunCase returns from that call only, so the remaining cases still run.
    for (int order = 0; order < 3; ++order) RunCase(k, order);
  }
}

// Both shapes of the colour transforms: per pixel, and runs of pixels across the rows of a tile
// (small tiles, and a tile of several runs that end inside rows).
TEST_F(PreprocessingTest, ColourTransformShapesMatchFormulas) {
  for (const Case& k : kCases) {
    if (k.mct != Mct::On) continue;
    for (KernelShape kernels : {KernelShape::Blocks, KernelShape::Phases}) {
      RunCase(k, 2, kernels);
      // The 701 x 5 image is a single tile of 3505 pixels.
      RunCase(k, 0, kernels, 701, 5, 701, 5);
    }
  }
}

TEST_F(PreprocessingTest, RctRoundsTowardMinusInfinity) {
  const uint8_t pixels[8] = {255, 0, 0, 0, 0, 0, 0, 0};  // (255, 0, 0), (0, 0, 0); pitch 8
  void* src = nullptr;
  cudaMalloc(&src, sizeof pixels);
  cudaMemcpy(src, pixels, sizeof pixels, cudaMemcpyHostToDevice);
  TileGrid grid;
  grid.Init(VEXA_RGB8, 8, 2, 1, 2, 1);
  grid.source = src;
  grid.ComputeTiles(VEXA_RGB8, 0);
  void* planes[4];
  for (auto& p : planes) cudaMalloc(&p, 8);
  EXPECT_EQ(ForwardColorTransform(grid, grid.tiles[0], planes, true, VEXA_RGB8, 8, 8, 0), cudaSuccess);
  int32_t out[3][2];
  for (int c = 0; c < 3; ++c) cudaMemcpy(out[c], planes[c], 8, cudaMemcpyDeviceToHost);
  // After the level shift the first pixel is (127, -128, -128), so the sum is 127 - 256 - 128 =
  // -257 and -257 >> 2 = -65. Rounding toward zero would give -64.
  EXPECT_EQ(out[0][0], -65);
  EXPECT_EQ(out[1][0], 0);
  EXPECT_EQ(out[2][0], 255);
  EXPECT_EQ(out[0][1], -128);
  EXPECT_EQ(out[1][1], 0);
  EXPECT_EQ(out[2][1], 0);
  for (auto& p : planes) cudaFree(p);
  cudaFree(src);
}

TEST_F(PreprocessingTest, LaunchDivision) {
  // A 4000 x 4200 tile: 65280 blocks with launch index 0, then 345 with launch index 1.
  std::vector<std::pair<uint32_t, int32_t>> launches;
  ForEachPixelLaunch(4000ull * 4200ull, [&](uint32_t blocks, int32_t index) { launches.emplace_back(blocks, index); });
  // 4000 x 4200 = 16800000 pixels make exactly 65625 blocks of 256, and 65625 - 65280 = 345 remain
  // for the second launch.
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0], std::make_pair(65280u, 0));
  EXPECT_EQ(launches[1], std::make_pair(345u, 1));
  launches.clear();
  // A single pixel still needs a whole block, so the block count must be rounded up.
  ForEachPixelLaunch(1, [&](uint32_t blocks, int32_t index) { launches.emplace_back(blocks, index); });
  EXPECT_EQ(launches, (std::vector<std::pair<uint32_t, int32_t>>{{1u, 0}}));
}

// A plane of more than 65280 x 256 samples is covered by two launches; the second writes
// the samples past the first's reach.
TEST_F(PreprocessingTest, SecondLaunchCoversTheRest) {
  // The plane has 4096 x 4081 = 16715776 samples, 4096 more than 65280 x 256, so the second launch
  // is left with exactly the last row.
  const int32_t W = 4096, H = 4081;
  const size_t n = static_cast<size_t>(W) * H;
  std::vector<uint8_t> host(n);
  // i * 7 repeats every 256 samples and would look the same in each row; i >> 12 is the row number
  // and makes neighbouring rows differ.
  for (size_t i = 0; i < n; ++i) host[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  void* src = nullptr;
  void* planes[2] = {nullptr, nullptr};
  ASSERT_EQ(cudaMalloc(&src, n), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&planes[0], n * 4), cudaSuccess);
  cudaMemcpy(src, host.data(), n, cudaMemcpyHostToDevice);
  TileGrid grid;
  grid.Init(VEXA_I8, 8, W, H, W, H);
  grid.source = src;
  grid.ComputeTiles(VEXA_I8, 0);
  EXPECT_EQ(DCLevelShift(grid, grid.tiles[0], planes, true, VEXA_I8, 8, 8, 0), cudaSuccess);
  std::vector<int32_t> got(n);
  cudaMemcpy(got.data(), planes[0], n * 4, cudaMemcpyDeviceToHost);
  // These are the first sample, the last one within the first launch, the first one of the second
  // launch and the last of the plane.
  for (size_t i : {size_t{0}, size_t{65280} * 256 - 1, size_t{65280} * 256, n - 1}) {
    EXPECT_EQ(got[i], host[i] - 128) << i;
  }
  cudaFree(src);
  cudaFree(planes[0]);
}

TEST_F(PreprocessingTest, SubsamplingExamples) {
  // 5 x 5 at origin 0 with 2 x 2 boxes: 3 x 3 on the component grid, the last row and
  // column averaging the samples present; the reversible mean of 1, 2, 2, 2 is 1.
  std::vector<int32_t> full(25);
  // The top-left box averages 7 / 4 = 1.75, which tells truncation (1) from rounding (2).
  // Elsewhere the value is ten times the index, so a result shows which samples went into it.
  for (int i = 0; i < 25; ++i) full[i] = i % 5 < 2 && i / 5 < 2 ? (i == 0 ? 1 : 2) : 10 * i;
  TileGrid grid;
  grid.XRsiz = {2};
  grid.YRsiz = {2};
  grid.Init(VEXA_I8, 8, 5, 5, 5, 5);
  grid.ComputeTiles(VEXA_I8, 0);
  const EncoderTile& t = grid.tiles[0];
  EXPECT_EQ(t.componentWidths[0], 3);
  EXPECT_EQ(t.componentHeights[0], 3);
  void* planes[2];
  cudaMalloc(&planes[0], 100);
  cudaMalloc(&planes[1], 100);
  cudaMemcpy(planes[0], full.data(), 100, cudaMemcpyHostToDevice);
  EXPECT_EQ(grid.SubsampleComponent(t, planes, true, 0, 2, 2, 0), cudaSuccess);
  std::vector<int32_t> got(9);
  cudaMemcpy(got.data(), planes[0], 36, cudaMemcpyDeviceToHost);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[8], 240);           // the lone sample (4, 4)
  // This box is clipped to one column, so its two samples, at indices 4 and 9, are divided by 2
  // and not by 4, giving 65.
  EXPECT_EQ(got[2], (40 + 90) / 2); // column 4, rows 0 and 1
  cudaFree(planes[0]);
  cudaFree(planes[1]);
}

}  // namespace
