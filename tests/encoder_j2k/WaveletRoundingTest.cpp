// The forward 9/7 kernels give the same bits as a float model that rounds where they round:
// a compiler that fused a lifting step's multiply and add (on either build) would fail here.
#include <gtest/gtest.h>

#include <vector>

#include "encoder_j2k/ForwardWavelet.h"
#include "platform/cuda/vexa_cuda.h"
#include "tests/encoder_j2k/FloatLiftingModel.h"

namespace {

std::vector<float> RunKernel(bool strip, const std::vector<float>& in, int32_t w, int32_t h, int32_t x0, int32_t y0,
                             int32_t levels) {
  const size_t bytes = in.size() * sizeof(float);
  float* src = nullptr;
  float* dst = nullptr;
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&src), bytes), cudaSuccess);
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dst), bytes), cudaSuccess);
  cudaMemcpy(src, in.data(), bytes, cudaMemcpyHostToDevice);
  EXPECT_EQ(strip ? FDWT_CDF97(src, dst, w, h, levels, 0) : DirectCDF97Lifting(src, dst, w, h, x0, y0, levels, 0),
            cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  std::vector<float> out(in.size());
  cudaMemcpy(out.data(), dst, bytes, cudaMemcpyDeviceToHost);
  cudaFree(src);
  cudaFree(dst);
  return out;
}

TEST(WaveletRoundingTest, Forward97IsBitExactAgainstTheFloatModel) {
  float_model::ExpectKernelMatchesModel(RunKernel, float_model::Forward97, 97);
}

}  // namespace
