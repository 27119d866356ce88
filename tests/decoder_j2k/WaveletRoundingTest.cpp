// The inverse 9/7 kernels and the inverse ICT give the same bits as float models that round
// where the kernels round: a compiler that fused a multiply with the add after it (on either
// build) would fail here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/SurfaceFormat.h"
#include "decoder_j2k/InverseWavelet.h"
#include "decoder_j2k/Postprocessing.h"
#include "platform/cuda/vexa_cuda.h"
#include "tests/encoder_j2k/FloatLiftingModel.h"

namespace {

using float_model::Mul;

std::vector<float> RunInverse(bool strip, const std::vector<float>& bands, int32_t w, int32_t h, int32_t x0,
                              int32_t y0, int32_t levels) {
  const size_t bytes = bands.size() * sizeof(float);
  float* band = nullptr;
  float* out = nullptr;
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&band), bytes), cudaSuccess);
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), bytes), cudaSuccess);
  cudaMemcpy(band, bands.data(), bytes, cudaMemcpyHostToDevice);
  EXPECT_EQ(strip ? IDWT_CDF97(band, out, w, h, levels, 0) : InverseCDF97Lifting(band, out, w, h, x0, y0, levels, 0),
            cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  std::vector<float> result(bands.size());
  cudaMemcpy(result.data(), out, bytes, cudaMemcpyDeviceToHost);
  cudaFree(band);
  cudaFree(out);
  return result;
}

TEST(WaveletRoundingTest, Inverse97IsBitExactAgainstTheFloatModel) {
  float_model::ExpectKernelMatchesModel(RunInverse, float_model::Inverse97, 79);
}

// R, G, B of the inverse ICT to 8 bits (offset 128, scale 1, rounded to nearest), each product rounded
// on its own, or fused with the sum after it as a contracting compiler would.
void Ict(float y, float cb, float cr, bool fused, int32_t* rgb) {
  y += 128.0f;
  const float r = fused ? std::fma(1.402f, cr, y) : y + Mul(1.402f, cr);
  const float g = fused ? std::fma(-0.71414f, cr, std::fma(-0.34413f, cb, y)) : y - Mul(0.34413f, cb) - Mul(0.71414f, cr);
  const float b = fused ? std::fma(1.772f, cb, y) : y + Mul(1.772f, cb);
  const float v[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) rgb[c] = !(v[c] > 0.0f) ? 0 : static_cast<int32_t>((v[c] < 255.0f ? v[c] : 255.0f) + 0.5f);
}

// Pixels chosen so that fusing any of the ICT's multiply-adds changes an output value: Y is
// put where a rounded product lands it on a half-way point, which the unrounded product misses.
TEST(WaveletRoundingTest, InverseIctIsBitExactOnPixelsThatExposeFusing) {
  constexpr int32_t kPixels = 64;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> chroma(-120.0f, 120.0f);
  std::uniform_int_distribution<int32_t> target(40, 215);
  std::vector<float> planes[3];
  while (planes[0].size() < kPixels) {
    const float cb = chroma(rng), cr = chroma(rng);
    const float products[3] = {Mul(1.402f, cr), -Mul(0.34413f, cb), Mul(1.772f, cb)};
    const float y = static_cast<float>(target(rng)) - products[rng() % 3] - 127.5f;
    int32_t plain[3], fused[3];
    Ict(y, cb, cr, false, plain);
    Ict(y, cb, cr, true, fused);
    if (plain[0] == fused[0] && plain[1] == fused[1] && plain[2] == fused[2]) continue;
    planes[0].push_back(y);
    planes[1].push_back(cb);
    planes[2].push_back(cr);
  }
  void* dev[3];
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(cudaMalloc(&dev[c], kPixels * sizeof(float)), cudaSuccess);
    cudaMemcpy(dev[c], planes[c].data(), kPixels * sizeof(float), cudaMemcpyHostToDevice);
  }
  uint8_t* out = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), kPixels * 3), cudaSuccess);
  PostprocessImage image;
  image.componentCount = 3;
  image.reversible = false;
  image.colourSpace = 16;
  for (int c = 0; c < 3; ++c) {
    image.bitDepth[c] = 8;
    image.width[c] = kPixels;
    image.height[c] = 1;
  }
  void* outputs[3] = {out, out + 1, out + 2};
  ASSERT_EQ(InverseColorTransform(dev, outputs, image, VEXA_RGB8, 0, 0, -1, -1, kPixels, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  std::vector<uint8_t> got(kPixels * 3);
  cudaMemcpy(got.data(), out, got.size(), cudaMemcpyDeviceToHost);
  for (int32_t i = 0; i < kPixels; ++i) {
    int32_t want[3];
    Ict(planes[0][i], planes[1][i], planes[2][i], false, want);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(got[3 * i + c], want[c]) << "pixel " << i << " channel " << c;
  }
  for (void* p : dev) cudaFree(p);
  cudaFree(out);
}

}  // namespace
