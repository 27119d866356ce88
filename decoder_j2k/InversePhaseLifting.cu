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

// One lifting step on the n samples of one half of a line of W >= 2 samples, held apart: sample i
// of `dst` sits at line position 2i + d, sample j of `src` (the other half) at 2j + 1 - d. Its
// neighbours at positions x - 1 and x + 1 are mirrored into the line as Neighbour() does. The
// halves are dense arrays, so the interior loop runs over contiguous samples.
template <class F>
__device__ __forceinline__ void LiftHalf(int k, typename F::T* __restrict__ dst, int32_t n, int32_t d,
                                         const typename F::T* __restrict__ src, int32_t W) {
  auto at = [&](int32_t x) { return src[(x - 1 + d) >> 1]; };  // src sample at line position x
  const int32_t first = d == 0 ? 1 : 0;  // samples [first, last) have both neighbours in the line
  const int32_t last = (W - d) / 2 < n ? (W - d) / 2 : n;
  for (int32_t i = 0; i < first && i < n; ++i) {
    const int32_t x = 2 * i + d;
    dst[i] = F::Step(k, dst[i], at(Neighbour(x, -1, W)), at(Neighbour(x, 1, W)));
  }
  for (int32_t i = first; i < last; ++i) dst[i] = F::Step(k, dst[i], src[i + d - 1], src[i + d]);
  for (int32_t i = last > first ? last : first; i < n; ++i) {
    const int32_t x = 2 * i + d;
    dst[i] = F::Step(k, dst[i], at(Neighbour(x, -1, W)), at(Neighbour(x, 1, W)));
  }
}

// Row y of a W x H region, gathered from the band arrays with the 9/7 input scaling and
// synthesised (a single column as a line of one sample) into `row`; column x is high-pass when
// (x + px) is odd. The lifting runs on the row's low and high halves where they are stored, so the
// band plane's two rows of this row are overwritten (no other row reads them).
template <class F>
__device__ __forceinline__ void GatherAndLiftRow(typename F::T* __restrict__ row, typename F::T* __restrict__ in,
                                                 int32_t W, int32_t H, int32_t px, int32_t py, int32_t y) {
  using T = typename F::T;
  const BandLayout bands(W, H, px, py);
  const bool highY = ((y + py) & 1) != 0;
  T* const low = in + bands.Index(false, highY, 0, y, W);
  T* const high = in + bands.Index(true, highY, 0, y, W);
  const int32_t d = px & 1;  // low sample i sits at column 2i + d, high sample i at 2i + 1 - d
  for (int pass = 0; pass < 2; ++pass) {
    const bool highX = pass == 1;
    T* const half = highX ? high : low;
    const int32_t n = highX ? bands.highW : bands.lowW;
    for (int32_t i = 0; i < n; ++i) {
      T v = half[i];
      if (W > 1) v = F::Scale(v, highX);
      if (H > 1) v = F::Scale(v, highY);
      half[i] = v;
    }
  }
  if (W == 1) {
    row[0] = d ? F::Single(high[0], true) : F::Single(low[0], false);
    return;
  }
  for (int k = 0; k < F::kSteps; ++k) {
    if (k & 1) {
      LiftHalf<F>(k, high, bands.highW, 1 - d, low, W);
    } else {
      LiftHalf<F>(k, low, bands.lowW, d, high, W);
    }
  }
  for (int32_t i = 0; i < bands.lowW; ++i) row[2 * i + d] = low[i];
  for (int32_t i = 0; i < bands.highW; ++i) row[2 * i + 1 - d] = high[i];
}

template <class F>
__device__ __forceinline__ void PhaseRows(typename F::T* out, typename F::T* in, int32_t W, int32_t H,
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

__global__ void __launch_bounds__(1) kernel_IDWT_CDF53_tiles(idwt::TileChains<int32_t> chains) {
  idwt::TileChain<idwt::Cdf53>(chains);
}
__global__ void __launch_bounds__(1) kernel_IDWT_CDF97_tiles(idwt::TileChains<float> chains) {
  idwt::TileChain<idwt::Cdf97>(chains);
}

__global__ void __launch_bounds__(1)
    kernel_IDWT_CDF53_plane(int32_t* out, int32_t* band, int32_t width, int32_t height, int32_t x0, int32_t y0,
                            int32_t levels) {
  idwt::WholePlane<idwt::Cdf53>(out, band, width, height, x0, y0, levels);
}
__global__ void __launch_bounds__(1)
    kernel_IDWT_CDF97_plane(float* out, float* band, int32_t width, int32_t height, int32_t x0, int32_t y0,
                            int32_t levels) {
  idwt::WholePlane<idwt::Cdf97>(out, band, width, height, x0, y0, levels);
}

__global__ void __launch_bounds__(kRowsPerBlock)
    kernel_IDWT_CDF53_rows(int32_t* out, int32_t* in, int32_t width, int32_t height, int32_t px, int32_t py) {
  idwt::PhaseRows<idwt::Cdf53>(out, in, width, height, px, py);
}
__global__ void __launch_bounds__(kRowsPerBlock)
    kernel_IDWT_CDF97_rows(float* out, float* in, int32_t width, int32_t height, int32_t px, int32_t py) {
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
void LaunchInversePhases(T* out, T* in, int32_t W, int32_t H, int32_t x0, int32_t y0, cudaStream_t stream) {
  const dim3 rows((H + kRowsPerBlock - 1) / kRowsPerBlock), rowBlock(kRowsPerBlock);
  const int32_t runs = (W + kRunColumns - 1) / kRunColumns;
  const dim3 columns((runs + kRunsPerBlock - 1) / kRunsPerBlock), columnBlock(kRunsPerBlock);
  const int32_t px = x0 & 1, py = y0 & 1;
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_RECORD_LAUNCH_BOUNDS(kernel_IDWT_CDF53_rows, kRowsPerBlock);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_rows, rows, rowBlock, stream)(out, in, W, H, px, py);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_columns, columns, columnBlock, stream)(out, W, H, py);
  } else {
    VEXA_RECORD_LAUNCH_BOUNDS(kernel_IDWT_CDF97_rows, kRowsPerBlock);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_rows, rows, rowBlock, stream)(out, in, W, H, px, py);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_columns, columns, columnBlock, stream)(out, W, H, py);
  }
}

template <class T>
void LaunchInversePlane(T* band, T* out, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t levels,
                        cudaStream_t stream) {
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_RECORD_LAUNCH_BOUNDS(kernel_IDWT_CDF53_plane, 1);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_plane, dim3(1), dim3(1), stream)(out, band, W, H, x0, y0, levels);
  } else {
    VEXA_RECORD_LAUNCH_BOUNDS(kernel_IDWT_CDF97_plane, 1);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_plane, dim3(1), dim3(1), stream)(out, band, W, H, x0, y0, levels);
  }
}

template <class T>
void LaunchInverseTiles(const TileChains<T>& chains, cudaStream_t stream) {
  static_assert(sizeof(TileChains<T>) <= 4096, "kernel parameters of every device");
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_RECORD_LAUNCH_BOUNDS(kernel_IDWT_CDF53_tiles, 1);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF53_tiles, dim3(chains.chains), dim3(1), stream)(chains);
  } else {
    VEXA_RECORD_LAUNCH_BOUNDS(kernel_IDWT_CDF97_tiles, 1);
    VEXA_LAUNCH_FLAT(kernel_IDWT_CDF97_tiles, dim3(chains.chains), dim3(1), stream)(chains);
  }
}

template void LaunchInverseTiles<int32_t>(const TileChains<int32_t>&, cudaStream_t);
template void LaunchInverseTiles<float>(const TileChains<float>&, cudaStream_t);
template void LaunchInversePlane<int32_t>(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          cudaStream_t);
template void LaunchInversePlane<float>(float*, float*, int32_t, int32_t, int32_t, int32_t, int32_t, cudaStream_t);
template void LaunchInversePhases<int32_t>(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, cudaStream_t);
template void LaunchInversePhases<float>(float*, float*, int32_t, int32_t, int32_t, int32_t, cudaStream_t);

}  // namespace idwt
