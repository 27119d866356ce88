// Strip kernels of the forward 5/3 and 9/7 transforms (regions at origin (0, 0)) and their
// launchers: one block of 64 threads per strip of 64 columns, sliding down `steps`
// windows of 8 (5/3) or 6 (9/7) rows.
#include "encoder_j2k/ForwardLifting.h"
#include "encoder_j2k/ForwardWavelet.h"

namespace dwt_lifting {

template <int TW, int R>
__global__ void kernel_FDWT_CDF53(const int32_t* __restrict__ in, int32_t* __restrict__ out, int32_t width,
                                  int32_t height, int32_t steps) {
  using F = fdwt::Cdf53;
  __shared__ int32_t work[(R + 2 * F::kSteps) * (TW + 2 * F::kSteps + 1)];
  VEXA_POISON_SHARED(work);
  __shared__ int32_t carry[2 * F::kSteps * (TW + 2 * F::kSteps)];
  VEXA_POISON_SHARED(carry);
  fdwt::StripBody<F, TW, R>(in, out, width, height, steps, work, carry);
}

template <int TW, int R>
__global__ void kernel_FDWT_CDF97(const float* __restrict__ in, float* __restrict__ out, int32_t width,
                                  int32_t height, int32_t steps) {
  using F = fdwt::Cdf97;
  __shared__ float work[(R + 2 * F::kSteps) * (TW + 2 * F::kSteps + 1)];
  VEXA_POISON_SHARED(work);
  __shared__ float carry[2 * F::kSteps * (TW + 2 * F::kSteps)];
  VEXA_POISON_SHARED(carry);
  fdwt::StripBody<F, TW, R>(in, out, width, height, steps, work, carry);
}

}  // namespace dwt_lifting

namespace {

// steps = ceil(H / rowsPerBlock): windows per block; grid (ceil(W / 64), ceil(H / (R x steps))).
template <bool kReversible>
void LaunchStripLevel(void* src, void* dst, int32_t W, int32_t H, int32_t, int32_t, cudaStream_t stream) {
  constexpr int32_t R = kReversible ? 8 : 6;
  constexpr int32_t kRowsPerBlock = kReversible ? 120 : 90;
  const int32_t steps = (H + kRowsPerBlock - 1) / kRowsPerBlock;
  const dim3 grid((W + 63) / 64, (H + R * steps - 1) / (R * steps));
  if constexpr (kReversible) {
    VEXA_LAUNCH((dwt_lifting::kernel_FDWT_CDF53<64, 8>), grid, dim3(64), stream)(
        static_cast<const int32_t*>(src), static_cast<int32_t*>(dst), W, H, steps);
  } else {
    VEXA_LAUNCH((dwt_lifting::kernel_FDWT_CDF97<64, 6>), grid, dim3(64), stream)(
        static_cast<const float*>(src), static_cast<float*>(dst), W, H, steps);
  }
}

}  // namespace

cudaError_t FDWT_CDF53(int32_t* source, int32_t* destination, int32_t width, int32_t height, int32_t levels,
                       cudaStream_t stream, KernelShape kernels, int64_t oneThreadArea) {
  if (kernels == KernelShape::Phases)
    return RunPhaseLevels(source, destination, width, height, 0, 0, levels, oneThreadArea, stream);
  return RunForwardLevels(source, destination, width, height, 0, 0, levels, false, LaunchStripLevel<true>, stream);
}

cudaError_t FDWT_CDF97(float* source, float* destination, int32_t width, int32_t height, int32_t levels,
                       cudaStream_t stream, KernelShape kernels, int64_t oneThreadArea) {
  if (kernels == KernelShape::Phases)
    return RunPhaseLevels(source, destination, width, height, 0, 0, levels, oneThreadArea, stream);
  return RunForwardLevels(source, destination, width, height, 0, 0, levels, false, LaunchStripLevel<false>, stream);
}
