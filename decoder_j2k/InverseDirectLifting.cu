// Direct kernels of the inverse 5/3 and 9/7 transforms (tile-components of any origin
// parity) and their launchers. One block per output tile of 52 x 32 (5/3) or 84 x 24 (9/7)
// samples.
#include "decoder_j2k/InverseLifting.h"
#include "decoder_j2k/InverseWavelet.h"

#include <type_traits>

namespace {

constexpr int32_t kTile53W = 52, kTile53H = 32, kThreads53 = 56;
constexpr int32_t kTile97W = 84, kTile97H = 24, kThreads97 = 92;

}  // namespace

// px, py: parity of the region's origin.
__global__ void kernel_inverse_CDF53_lifting(int32_t* __restrict__ out, const int32_t* __restrict__ in,
                                             int32_t width, int32_t height, int32_t px, int32_t py) {
  using F = idwt::Cdf53;
  __shared__ int32_t s[(kTile53H + 2 * F::kSteps) * (kTile53W + 2 * F::kSteps + 1)];
  VEXA_POISON_SHARED(s);
  idwt::DirectBody<F, kTile53W, kTile53H>(out, in, width, height, px, py, s);
}

__global__ void kernel_inverse_CDF97_lifting(float* __restrict__ out, const float* __restrict__ in,
                                             int32_t width, int32_t height, int32_t px, int32_t py) {
  using F = idwt::Cdf97;
  __shared__ float s[(kTile97H + 2 * F::kSteps) * (kTile97W + 2 * F::kSteps + 1)];
  VEXA_POISON_SHARED(s);
  idwt::DirectBody<F, kTile97W, kTile97H>(out, in, width, height, px, py, s);
}

namespace {

// Block: min(max(W, H) + 2 x halo, maximum) threads; grid: one block per output tile.
template <class T>
void LaunchInverseLevel(T* out, const T* in, int32_t W, int32_t H, int32_t x0, int32_t y0, cudaStream_t stream) {
  constexpr bool kReversible = std::is_same_v<T, int32_t>;
  constexpr int32_t kTileW = kReversible ? kTile53W : kTile97W;
  constexpr int32_t kTileH = kReversible ? kTile53H : kTile97H;
  constexpr int32_t kMaxThreads = kReversible ? kThreads53 : kThreads97;
  constexpr int32_t kHalo = kReversible ? idwt::Cdf53::kSteps : idwt::Cdf97::kSteps;
  const int32_t side = (W > H ? W : H) + 2 * kHalo;
  const dim3 grid((W + kTileW - 1) / kTileW, (H + kTileH - 1) / kTileH);
  const dim3 block(side < kMaxThreads ? side : kMaxThreads);
  if constexpr (kReversible) {
    VEXA_LAUNCH(kernel_inverse_CDF53_lifting, grid, block, stream)(out, in, W, H, x0 & 1, y0 & 1);
  } else {
    VEXA_LAUNCH(kernel_inverse_CDF97_lifting, grid, block, stream)(out, in, W, H, x0 & 1, y0 & 1);
  }
}

// The level recursion: the coarser levels rebuild the LL array into the output plane,
// which is then copied back to the start of the band plane for this level's kernel. In
// phases, a small region takes all its remaining levels in one launch.
template <class T>
cudaError_t InverseLevels(T* band, T* out, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t levels,
                          InverseKernels kernels, cudaStream_t stream) {
  if (W <= 0 || H <= 0) return cudaSuccess;
  if (levels <= 0) {
    return cudaMemcpyAsync(out, band, sizeof(T) * size_t(W) * size_t(H), cudaMemcpyDeviceToDevice, stream);
  }
  if (kernels == InverseKernels::Phases && int64_t{W} * H <= idwt::kOneLaunchSamples) {
    idwt::LaunchInversePlane<T>(band, out, W, H, x0, y0, levels, stream);
    return cudaPeekAtLastError();
  }
  const int32_t lowW = (W + 1 - (x0 & 1)) / 2, lowH = (H + 1 - (y0 & 1)) / 2;
  if (levels > 1 && lowW > 0 && lowH > 0) {
    const cudaError_t err = InverseLevels(band, out, lowW, lowH, x0 / 2 + (x0 & 1), y0 / 2 + (y0 & 1), levels - 1,
                                          kernels, stream);
    if (err != cudaSuccess) return err;
    const cudaError_t copy = cudaMemcpyAsync(band, out, sizeof(T) * size_t(lowW) * size_t(lowH),
                                             cudaMemcpyDeviceToDevice, stream);
    if (copy != cudaSuccess) return copy;
  }
  if (kernels == InverseKernels::Phases) {
    idwt::LaunchInversePhases<T>(out, band, W, H, x0, y0, stream);
  } else {
    LaunchInverseLevel<T>(out, band, W, H, x0, y0, stream);
  }
  return cudaPeekAtLastError();
}

// A tile goes to the one-launch path when every region of its chain does.
bool FitsOneLaunch(const InverseTileJob& j) {
  return j.width > 0 && j.height > 0 && j.levels >= 1 && j.levels <= 32 &&
         int64_t{j.width} * j.height <= idwt::kTileOneLaunchSamples;
}

template <class T>
cudaError_t InverseTiles(const InverseTileJob* jobs, int32_t count, InverseKernels kernels, cudaStream_t stream) {
  using Chains = idwt::TileChains<T>;
  Chains chains;
  chains.chains = 0;
  int32_t n = 0;
  auto flush = [&] {
    if (chains.chains == 0) return;
    chains.first[chains.chains] = n;
    idwt::LaunchInverseTiles<T>(chains, stream);
    chains.chains = 0;
    n = 0;
  };
  // A lone tile (an untiled image) is better served by the level recursion's parallel launches.
  const bool group = count > 0 && jobs[0].tile != jobs[count - 1].tile;
  for (int32_t i = 0; i < count;) {
    int32_t end = i;
    bool small = kernels == InverseKernels::Phases && group;
    for (; end < count && jobs[end].tile == jobs[i].tile; ++end) small = small && FitsOneLaunch(jobs[end]);
    if (!small) {
      for (int32_t k = i; k < end; ++k) {
        const InverseTileJob& j = jobs[k];
        const cudaError_t e = InverseLevels<T>(static_cast<T*>(j.band), static_cast<T*>(j.out), j.width, j.height, j.x0,
                                               j.y0, j.levels, kernels, stream);
        if (e != cudaSuccess) return e;
      }
      i = end;
      continue;
    }
    // A chain split by a full launch goes on in the next one, on the same stream, hence in order.
    bool open = false;
    for (int32_t k = i; k < end; ++k) {
      if (n == Chains::kMaxJobs) {
        flush();
        open = false;
      }
      if (!open) {
        chains.first[chains.chains++] = n;
        open = true;
      }
      const InverseTileJob& j = jobs[k];
      chains.band[n] = static_cast<T*>(j.band);
      chains.out[n] = static_cast<T*>(j.out);
      chains.width[n] = j.width;
      chains.height[n] = j.height;
      chains.x0[n] = j.x0;
      chains.y0[n] = j.y0;
      chains.levels[n] = static_cast<int8_t>(j.levels);
      ++n;
    }
    i = end;
  }
  flush();
  return cudaPeekAtLastError();
}

}  // namespace

cudaError_t InverseLiftingTiles(const InverseTileJob* jobs, int32_t count, bool reversible, cudaStream_t stream,
                                InverseKernels kernels) {
  return reversible ? InverseTiles<int32_t>(jobs, count, kernels, stream)
                    : InverseTiles<float>(jobs, count, kernels, stream);
}

cudaError_t InverseCDF53Lifting(int32_t* bandPlane, int32_t* outputPlane, int32_t width, int32_t height,
                                int32_t x0, int32_t y0, int32_t levels, cudaStream_t stream, InverseKernels kernels) {
  return InverseLevels<int32_t>(bandPlane, outputPlane, width, height, x0, y0, levels, kernels, stream);
}

cudaError_t InverseCDF97Lifting(float* bandPlane, float* outputPlane, int32_t width, int32_t height, int32_t x0,
                                int32_t y0, int32_t levels, cudaStream_t stream, InverseKernels kernels) {
  return InverseLevels<float>(bandPlane, outputPlane, width, height, x0, y0, levels, kernels, stream);
}
