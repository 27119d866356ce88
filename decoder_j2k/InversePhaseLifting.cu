// The inverse 5/3 and 9/7 transforms of one level in two barrier-free phases, for devices where
// a block's threads are expensive to synchronise (the CPU stand-in runs them as plain loops):
// first every row of the region is gathered from the band arrays, scaled and synthesised in
// place in the output plane, then every run of columns is synthesised in place there. Same
// samples, same arithmetic in the same order, hence the same bits as the direct kernels.
#include <type_traits>

#include "decoder_j2k/InverseLifting.h"

namespace {

// A run of columns is one cache line of each row; small blocks and runs spread the few runs
// of a plane over every core.
constexpr int32_t kRunColumns = 16;  // columns synthesised together by one thread
constexpr int32_t kRowsPerBlock = 4;
constexpr int32_t kRunsPerBlock = 1;

}  // namespace

namespace idwt {

using wavelet::Neighbour;

// Row y of a W x H region: gathered from the band arrays with the 9/7 input scaling, then
// synthesised in place (a single column as a line of one sample); column x is high-pass when
// (x + px) is odd.
template <class F>
__device__ __forceinline__ void GatherAndLiftRow(typename F::T* __restrict__ row, const typename F::T* __restrict__ in,
                                                 int32_t W, int32_t H, int32_t px, int32_t py, int32_t y) {
  using T = typename F::T;
  const BandLayout bands(W, H, px, py);
  const bool highY = ((y + py) & 1) != 0;
  for (int pass = 0; pass < 2; ++pass) {
    const bool highX = pass == 1;
    const T* band = in + bands.Index(highX, highY, 0, y, W);
    for (int32_t x = ((px & 1) != 0) == highX ? 0 : 1; x < W; x += 2) {
      T v = band[x >> 1];
      if (W > 1) v = F::Scale(v, highX);
      if (H > 1) v = F::Scale(v, highY);
      row[x] = v;
    }
  }
  if (W == 1) {
    row[0] = F::Single(row[0], (px & 1) != 0);
    return;
  }
  for (int k = 0; k < F::kSteps; ++k) {
    const int32_t want = k & 1;  // 1: this step updates high-pass samples
    for (int32_t x = (px & 1) == want ? 0 : 1; x < W; x += 2)
      row[x] = F::Step(k, row[x], row[Neighbour(x, -1, W)], row[Neighbour(x, 1, W)]);
  }
}

template <class F>
__device__ __forceinline__ void PhaseRows(typename F::T* out, const typename F::T* in, int32_t W, int32_t H,
                                          int32_t px, int32_t py) {
  const int32_t y = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
  if (y >= H) return;
  GatherAndLiftRow<F>(out + int64_t{y} * W, in, W, H, px, py, y);
}

template <class F>
__device__ __forceinline__ void PhaseColumns(typename F::T* out, int32_t W, int32_t H, int32_t py) {
  const int32_t c0 = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x) * kRunColumns;
  if (c0 >= W) return;
  wavelet::LiftColumnRun<F>(out, W, H, py, c0, c0 + kRunColumns < W ? c0 + kRunColumns : W, false);
}

// Every level of a small plane, coarsest first, on one thread: the level recursion of the
// launchers with each level's two phases done in turn.
template <class F>
__device__ __forceinline__ void WholePlane(typename F::T* out, typename F::T* band, int32_t W, int32_t H, int32_t x0,
                                           int32_t y0, int32_t levels) {
  constexpr int kMaxDepth = 33;
  int32_t w[kMaxDepth], h[kMaxDepth], px[kMaxDepth], py[kMaxDepth];
  w[0] = W;
  h[0] = H;
  px[0] = x0 & 1;
  py[0] = y0 & 1;
  int n = 0;
  while (n + 1 < levels && n + 1 < kMaxDepth) {
    const int32_t lowW = (w[n] + 1 - px[n]) / 2, lowH = (h[n] + 1 - py[n]) / 2;
    if (lowW <= 0 || lowH <= 0) break;
    x0 = x0 / 2 + (x0 & 1);
    y0 = y0 / 2 + (y0 & 1);
    ++n;
    w[n] = lowW;
    h[n] = lowH;
    px[n] = x0 & 1;
    py[n] = y0 & 1;
  }
  for (int d = n; d >= 0; --d) {
    if (d < n) {
      for (int64_t i = 0; i < int64_t{w[d + 1]} * h[d + 1]; ++i) band[i] = out[i];
    }
    for (int32_t y = 0; y < h[d]; ++y) GatherAndLiftRow<F>(out + int64_t{y} * w[d], band, w[d], h[d], px[d], py[d], y);
    wavelet::LiftColumnRun<F>(out, w[d], h[d], py[d], 0, w[d], false);
  }
}

// One thread per chain of a tile's regions.
template <class F>
__device__ __forceinline__ void TileChain(const TileChains<typename F::T>& c) {
  const int32_t b = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
  if (b >= c.chains) return;
  for (int32_t j = c.first[b]; j < c.first[b + 1]; ++j)
    WholePlane<F>(c.out[j], c.band[j], c.width[j], c.height[j], c.x0[j], c.y0[j], c.levels[j]);
}

}  // namespace idwt

__global__ void kernel_IDWT_CDF53_tiles(idwt::TileChains<int32_t> chains) { idwt::TileChain<idwt::Cdf53>(chains); }
__global__ void kernel_IDWT_CDF97_tiles(idwt::TileChains<float> chains) { idwt::TileChain<idwt::Cdf97>(chains); }

__global__ void kernel_IDWT_CDF53_plane(int32_t* out, int32_t* band, int32_t width, int32_t height, int32_t x0,
                                        int32_t y0, int32_t levels) {
  idwt::WholePlane<idwt::Cdf53>(out, band, width, height, x0, y0, levels);
}
__global__ void kernel_IDWT_CDF97_plane(float* out, float* band, int32_t width, int32_t height, int32_t x0, int32_t y0,
                                        int32_t levels) {
  idwt::WholePlane<idwt::Cdf97>(out, band, width, height, x0, y0, levels);
}

__global__ void kernel_IDWT_CDF53_rows(int32_t* out, const int32_t* in, int32_t width, int32_t height, int32_t px,
                                       int32_t py) {
  idwt::PhaseRows<idwt::Cdf53>(out, in, width, height, px, py);
}
__global__ void kernel_IDWT_CDF97_rows(float* out, const float* in, int32_t width, int32_t height, int32_t px,
                                       int32_t py) {
  idwt::PhaseRows<idwt::Cdf97>(out, in, width, height, px, py);
}
__global__ void kernel_IDWT_CDF53_columns(int32_t* out, int32_t width, int32_t height, int32_t py) {
  idwt::PhaseColumns<idwt::Cdf53>(out, width, height, py);
}
__global__ void kernel_IDWT_CDF97_columns(float* out, int32_t width, int32_t height, int32_t py) {
  idwt::PhaseColumns<idwt::Cdf97>(out, width, height, py);
}

namespace idwt {

template <class T>
void LaunchInversePhases(T* out, const T* in, int32_t W, int32_t H, int32_t x0, int32_t y0, cudaStream_t stream) {
  const dim3 rows((H + kRowsPerBlock - 1) / kRowsPerBlock), rowBlock(kRowsPerBlock);
  const int32_t runs = (W + kRunColumns - 1) / kRunColumns;
  const dim3 columns((runs + kRunsPerBlock - 1) / kRunsPerBlock), columnBlock(kRunsPerBlock);
  const int32_t px = x0 & 1, py = y0 & 1;
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_rows, rows, rowBlock, stream)(out, in, W, H, px, py);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_columns, columns, columnBlock, stream)(out, W, H, py);
  } else {
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_rows, rows, rowBlock, stream)(out, in, W, H, px, py);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_columns, columns, columnBlock, stream)(out, W, H, py);
  }
}

template <class T>
void LaunchInversePlane(T* band, T* out, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t levels,
                        cudaStream_t stream) {
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_plane, dim3(1), dim3(1), stream)(out, band, W, H, x0, y0, levels);
  } else {
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_plane, dim3(1), dim3(1), stream)(out, band, W, H, x0, y0, levels);
  }
}

template <class T>
void LaunchInverseTiles(const TileChains<T>& chains, cudaStream_t stream) {
  static_assert(sizeof(TileChains<T>) <= 4096, "kernel parameters of every device");
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_tiles, dim3(chains.chains), dim3(1), stream)(chains);
  } else {
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_tiles, dim3(chains.chains), dim3(1), stream)(chains);
  }
}

template void LaunchInverseTiles<int32_t>(const TileChains<int32_t>&, cudaStream_t);
template void LaunchInverseTiles<float>(const TileChains<float>&, cudaStream_t);
template void LaunchInversePlane<int32_t>(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          cudaStream_t);
template void LaunchInversePlane<float>(float*, float*, int32_t, int32_t, int32_t, int32_t, int32_t, cudaStream_t);
template void LaunchInversePhases<int32_t>(int32_t*, const int32_t*, int32_t, int32_t, int32_t, int32_t, cudaStream_t);
template void LaunchInversePhases<float>(float*, const float*, int32_t, int32_t, int32_t, int32_t, cudaStream_t);

}  // namespace idwt
