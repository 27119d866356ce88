// Strip kernel of the inverse 9/7 transform (regions at origin (0, 0)) and its launcher:
// one block of 64 threads per strip of 64 columns, sliding down `steps` windows of 6 rows.
#include "decoder_j2k/InverseLifting.h"
#include "decoder_j2k/InverseWavelet.h"

namespace dwt_lifting {

template <int TW, int R>
__global__ void kernel_RDVEXA_J2K_WT_CDF97(const float* __restrict__ in, float* __restrict__ out, int32_t width,
                                           int32_t height, int32_t steps) {
  using F = idwt::Cdf97;
  __shared__ float work[(R + 2 * F::kSteps) * (TW + 2 * F::kSteps + 1)];
  VEXA_POISON_SHARED(work);
  __shared__ float carry[2 * F::kSteps * (TW + 2 * F::kSteps)];
  VEXA_POISON_SHARED(carry);
  idwt::StripBody<F, TW, R>(in, out, width, height, steps, work, carry);
}

}  // namespace dwt_lifting

namespace {

constexpr int32_t kRows = 6, kRowsPerBlock = 90;

cudaError_t StripLevels(float* band, float* out, int32_t W, int32_t H, int32_t levels, cudaStream_t stream) {
  if (W <= 0 || H <= 0) return cudaSuccess;
  if (levels <= 0) {
    return cudaMemcpyAsync(out, band, sizeof(float) * size_t(W) * size_t(H), cudaMemcpyDeviceToDevice, stream);
  }
  const int32_t lowW = (W + 1) / 2, lowH = (H + 1) / 2;
  if (levels > 1) {
    const cudaError_t err = StripLevels(band, out, lowW, lowH, levels - 1, stream);
    if (err != cudaSuccess) return err;
    const cudaError_t copy = cudaMemcpyAsync(band, out, sizeof(float) * size_t(lowW) * size_t(lowH),
                                             cudaMemcpyDeviceToDevice, stream);
    if (copy != cudaSuccess) return copy;
  }
  const int32_t steps = (H + kRowsPerBlock - 1) / kRowsPerBlock;
  const dim3 grid((W + 63) / 64, (H + kRows * steps - 1) / (kRows * steps));
  VEXA_LAUNCH((dwt_lifting::kernel_RDVEXA_J2K_WT_CDF97<64, kRows>), grid, dim3(64), stream)(band, out, W, H, steps);
  return cudaPeekAtLastError();
}

}  // namespace

cudaError_t IDWT_CDF97(float* bandPlane, float* outputPlane, int32_t width, int32_t height, int32_t levels,
                       cudaStream_t stream) {
  return StripLevels(bandPlane, outputPlane, width, height, levels, stream);
}
