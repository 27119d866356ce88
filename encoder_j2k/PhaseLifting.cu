// The forward 5/3 and 9/7 transforms of one level in two barrier-free phases, for devices where
// a block's threads are expensive to synchronise (the CPU stand-in runs them as plain loops):
// first every column run of the region is lifted in place in the source plane, then every row
// is lifted in place and stored to the band arrays of the destination. Same samples, same
// arithmetic in the same order, hence the same bits as the strip and direct kernels.
#include "encoder_j2k/ForwardLifting.h"
#include "encoder_j2k/ForwardWavelet.h"

namespace {

constexpr int32_t kRunColumns = 32;  // columns lifted together by one thread
constexpr int32_t kRowsPerBlock = 4;

}  // namespace

namespace fdwt {

using wavelet::Neighbour;

// Lifts columns [c0, c1) of a W x H region (row pitch W) in place; high-pass rows first.
template <class F>
__device__ __forceinline__ void LiftColumnRun(typename F::T* __restrict__ p, int32_t W, int32_t H, int32_t py,
                                              int32_t c0, int32_t c1) {
  wavelet::LiftColumnRun<F>(p, W, H, py, c0, c1, true);
}

// Lifts row y of a W x H region in place and stores it to the bands of one level in out.
template <class F>
__device__ __forceinline__ void LiftAndStoreRow(typename F::T* __restrict__ row, typename F::T* __restrict__ out,
                                                int32_t W, int32_t H, int32_t px, int32_t py, int32_t y) {
  if (W == 1) {
    row[0] = F::Single(row[0], (px & 1) != 0);
  } else {
    for (int k = 0; k < F::kSteps; ++k) {
      const int32_t want = (k & 1) ? 0 : 1;
      for (int32_t x = (px & 1) == want ? 0 : 1; x < W; x += 2)
        row[x] = F::Step(k, row[x], row[Neighbour(x, -1, W)], row[Neighbour(x, 1, W)]);
    }
  }
  const BandLayout bands(W, H, px, py);
  const bool highY = ((y + py) & 1) != 0;
  // Column x goes to index x >> 1 of the low or the high array of this row's pair of bands.
  for (int pass = 0; pass < 2; ++pass) {
    const bool highX = pass == 1;
    typename F::T* band = out + bands.Index(highX, highY, 0, y, W);
    for (int32_t x = ((px & 1) != 0) == highX ? 0 : 1; x < W; x += 2) {
      typename F::T v = row[x];
      if (H > 1) v = F::Scale(v, highY);
      if (W > 1) v = F::Scale(v, highX);
      band[x >> 1] = v;
    }
  }
}

}  // namespace fdwt

// One thread per run of kRunColumns columns of the region.
template <class F>
__device__ __forceinline__ void PhaseColumns(typename F::T* plane, int32_t width, int32_t height, int32_t py) {
  const int32_t c0 = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x) * kRunColumns;
  if (c0 >= width) return;
  fdwt::LiftColumnRun<F>(plane, width, height, py, c0, c0 + kRunColumns < width ? c0 + kRunColumns : width);
}

// One thread per row of the region.
template <class F>
__device__ __forceinline__ void PhaseRows(typename F::T* plane, typename F::T* out, int32_t width, int32_t height,
                                          int32_t px, int32_t py) {
  const int32_t y = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
  if (y >= height) return;
  fdwt::LiftAndStoreRow<F>(plane + int64_t{y} * width, out, width, height, px, py, y);
}

__global__ void kernel_FDWT_CDF53_columns(int32_t* plane, int32_t width, int32_t height, int32_t py) {
  PhaseColumns<fdwt::Cdf53>(plane, width, height, py);
}
__global__ void kernel_FDWT_CDF97_columns(float* plane, int32_t width, int32_t height, int32_t py) {
  PhaseColumns<fdwt::Cdf97>(plane, width, height, py);
}
__global__ void kernel_FDWT_CDF53_rows(int32_t* plane, int32_t* out, int32_t width, int32_t height, int32_t px,
                                       int32_t py) {
  PhaseRows<fdwt::Cdf53>(plane, out, width, height, px, py);
}
__global__ void kernel_FDWT_CDF97_rows(float* plane, float* out, int32_t width, int32_t height, int32_t px,
                                       int32_t py) {
  PhaseRows<fdwt::Cdf97>(plane, out, width, height, px, py);
}

// One thread per tile: the whole level loop of one component of one small tile, each level
// lifted as the two phases do it, then its LL copied back to the source for the next level.
template <class F>
__device__ __forceinline__ void PhaseTile(typename F::T* sources, typename F::T* destinations, int64_t stride,
                                          const TileRegions& regions) {
  using T = typename F::T;
  const int32_t j = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
  if (j >= regions.count) return;
  T* src = sources + j * stride;
  T* dst = destinations + j * stride;
  int32_t W = regions.width[j], H = regions.height[j];
  uint32_t x0 = regions.x0[j], y0 = regions.y0[j];
  for (int32_t level = 1; level <= regions.levels; ++level) {
    const int32_t px = static_cast<int32_t>(x0 & 1), py = static_cast<int32_t>(y0 & 1);
    if (W > 0 && H > 0) {
      fdwt::LiftColumnRun<F>(src, W, H, py, 0, W);
      for (int32_t y = 0; y < H; ++y) fdwt::LiftAndStoreRow<F>(src + int64_t{y} * W, dst, W, H, px, py, y);
    }
    if (level == regions.levels) break;
    const int32_t lowW = (W + 1 - px) / 2, lowH = (H + 1 - py) / 2;
    if (lowW == 0 || lowH == 0) break;
    for (int64_t i = 0; i < int64_t{lowW} * lowH; ++i) src[i] = dst[i];
    W = lowW;
    H = lowH;
    x0 = (x0 >> 1) + (x0 & 1);
    y0 = (y0 >> 1) + (y0 & 1);
  }
}

__global__ void kernel_FDWT_CDF53_tiles(int32_t* sources, int32_t* destinations, int64_t stride,
                                        TileRegions regions) {
  PhaseTile<fdwt::Cdf53>(sources, destinations, stride, regions);
}
__global__ void kernel_FDWT_CDF97_tiles(float* sources, float* destinations, int64_t stride, TileRegions regions) {
  PhaseTile<fdwt::Cdf97>(sources, destinations, stride, regions);
}

void PhaseTiles(bool reversible, void* sources, void* destinations, int64_t stride, const TileRegions& regions,
                cudaStream_t stream) {
  if (reversible) {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF53_tiles, dim3(regions.count), dim3(1), stream)(
        static_cast<int32_t*>(sources), static_cast<int32_t*>(destinations), stride, regions);
  } else {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF97_tiles, dim3(regions.count), dim3(1), stream)(
        static_cast<float*>(sources), static_cast<float*>(destinations), stride, regions);
  }
}

template <bool kReversible>
void LaunchPhaseLevel(void* src, void* dst, int32_t W, int32_t H, int32_t x0, int32_t y0, cudaStream_t stream) {
  const dim3 columns((W + kRunColumns - 1) / kRunColumns);
  const dim3 rows((H + kRowsPerBlock - 1) / kRowsPerBlock);
  if constexpr (kReversible) {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF53_columns, columns, dim3(1), stream)(static_cast<int32_t*>(src), W, H, y0 & 1);
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF53_rows, rows, dim3(kRowsPerBlock), stream)(
        static_cast<int32_t*>(src), static_cast<int32_t*>(dst), W, H, x0 & 1, y0 & 1);
  } else {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF97_columns, columns, dim3(1), stream)(static_cast<float*>(src), W, H, y0 & 1);
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF97_rows, rows, dim3(kRowsPerBlock), stream)(
        static_cast<float*>(src), static_cast<float*>(dst), W, H, x0 & 1, y0 & 1);
  }
}

template void LaunchPhaseLevel<true>(void*, void*, int32_t, int32_t, int32_t, int32_t, cudaStream_t);
template void LaunchPhaseLevel<false>(void*, void*, int32_t, int32_t, int32_t, int32_t, cudaStream_t);
