// Direct kernels of the forward 5/3 and 9/7 transforms (regions of any origin parity) and
// their launchers. One block per output tile of 52 x 32 (5/3) or 84 x 24 (9/7) samples.
#include "encoder_j2k/ForwardLifting.h"
#include "encoder_j2k/ForwardWavelet.h"

namespace {

constexpr int32_t kTile53W = 52, kTile53H = 32, kThreads53 = 56;
constexpr int32_t kTile97W = 84, kTile97H = 24, kThreads97 = 92;

}  // namespace

// px, py: parity of the region's origin.
__global__ void kernel_direct_CDF53_lifting(int32_t* __restrict__ out, const int32_t* __restrict__ in,
                                            int32_t width, int32_t height, int32_t px, int32_t py) {
  using F = fdwt::Cdf53;
  __shared__ int32_t s[(kTile53H + 2 * F::kSteps) * (kTile53W + 2 * F::kSteps + 1)];
  VEXA_POISON_SHARED(s);
  fdwt::DirectBody<F, kTile53W, kTile53H>(out, in, width, height, px, py, s);
}

__global__ void kernel_direct_CDF97_lifting(float* __restrict__ out, const float* __restrict__ in, int32_t width,
                                            int32_t height, int32_t px, int32_t py) {
  using F = fdwt::Cdf97;
  __shared__ float s[(kTile97H + 2 * F::kSteps) * (kTile97W + 2 * F::kSteps + 1)];
  VEXA_POISON_SHARED(s);
  fdwt::DirectBody<F, kTile97W, kTile97H>(out, in, width, height, px, py, s);
}

namespace {

// Block: min(max(W, H) + 2 x halo, maximum) threads; grid: one block per output tile.
template <bool kReversible>
void LaunchDirectLevel(void* src, void* dst, int32_t W, int32_t H, int32_t x0, int32_t y0, cudaStream_t stream) {
  constexpr int32_t kTileW = kReversible ? kTile53W : kTile97W;
  constexpr int32_t kTileH = kReversible ? kTile53H : kTile97H;
  constexpr int32_t kMaxThreads = kReversible ? kThreads53 : kThreads97;
  constexpr int32_t kHalo = kReversible ? fdwt::Cdf53::kSteps : fdwt::Cdf97::kSteps;
  const int32_t side = (W > H ? W : H) + 2 * kHalo;
  const dim3 grid((W + kTileW - 1) / kTileW, (H + kTileH - 1) / kTileH);
  const dim3 block(side < kMaxThreads ? side : kMaxThreads);
  if constexpr (kReversible) {
    VEXA_LAUNCH(kernel_direct_CDF53_lifting, grid, block, stream)(static_cast<int32_t*>(dst),
                                                                  static_cast<const int32_t*>(src), W, H, x0 & 1, y0 & 1);
  } else {
    VEXA_LAUNCH(kernel_direct_CDF97_lifting, grid, block, stream)(static_cast<float*>(dst),
                                                                  static_cast<const float*>(src), W, H, x0 & 1, y0 & 1);
  }
}

}  // namespace

cudaError_t DirectCDF53Lifting(int32_t* source, int32_t* destination, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, int32_t levels, cudaStream_t stream, KernelShape kernels,
                               int64_t oneThreadArea) {
  if (kernels == KernelShape::Phases)
    return RunPhaseLevels(source, destination, width, height, x0, y0, levels, oneThreadArea, stream);
  return RunForwardLevels(source, destination, width, height, x0, y0, levels, true, LaunchDirectLevel<true>, stream);
}

cudaError_t DirectCDF97Lifting(float* source, float* destination, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, int32_t levels, cudaStream_t stream, KernelShape kernels,
                               int64_t oneThreadArea) {
  if (kernels == KernelShape::Phases)
    return RunPhaseLevels(source, destination, width, height, x0, y0, levels, oneThreadArea, stream);
  return RunForwardLevels(source, destination, width, height, x0, y0, levels, true, LaunchDirectLevel<false>, stream);
}
