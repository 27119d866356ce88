// The forward 5/3 and 9/7 transforms of one level in two barrier-free phases, for devices where
// a block's threads are expensive to synchronise (the CPU stand-in runs them as plain loops):
// first every column run of the region is lifted in place in the source plane, then every row
// is lifted in place and stored to the band arrays of the destination. Same samples, same
// arithmetic in the same order, hence the same bits as the strip and direct kernels.
#include <type_traits>

#include "encoder_j2k/ForwardLifting.h"
#include "encoder_j2k/ForwardWavelet.h"

namespace {

constexpr int32_t kRunColumns = 16;  // columns lifted together by one thread (a cache line of samples)
constexpr int32_t kRowsPerBlock = 4;

}  // namespace

namespace fdwt {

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
    // The mirrored neighbours only at the two ends (W >= 2), so that the inner loop has none.
    for (int k = 0; k < F::kSteps; ++k) {
      const int32_t want = (k & 1) ? 0 : 1;
      int32_t x = (px & 1) == want ? 0 : 1;
      if (x == 0) {
        row[0] = F::Step(k, row[0], row[1], row[1]);
        x = 2;
      }
      for (; x < W - 1; x += 2) row[x] = F::Step(k, row[x], row[x - 1], row[x + 1]);
      if (x == W - 1) row[x] = F::Step(k, row[x], row[x - 1], row[W - 2]);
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

// One thread per run of kRunColumns columns of the region; blockIdx.y selects one of several
// planes of that size, planeStride elements apart. With `from` (the previous level's LL, dense
// at the start of its destination plane) the thread first copies its run from there, so that
// the copy between levels runs on every thread and leaves the run in the thread's cache.
template <class F>
__device__ __forceinline__ void PhaseColumns(typename F::T* plane, const typename F::T* from, int64_t planeStride,
                                             int32_t width, int32_t height, int32_t py) {
  const int32_t c0 = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x) * kRunColumns;
  if (c0 >= width) return;
  plane += static_cast<int64_t>(blockIdx.y) * planeStride;
  if (from) from += static_cast<int64_t>(blockIdx.y) * planeStride;
  const int32_t c1 = c0 + kRunColumns < width ? c0 + kRunColumns : width;
  if (from) {
    for (int32_t y = 0; y < height; ++y) {
      const int64_t row = int64_t{y} * width;
      for (int32_t c = c0; c < c1; ++c) plane[row + c] = from[row + c];
    }
  }
  fdwt::LiftColumnRun<F>(plane, width, height, py, c0, c1);
}

// One thread per row of the region.
template <class F>
__device__ __forceinline__ void PhaseRows(typename F::T* plane, typename F::T* out, int32_t width, int32_t height,
                                          int32_t px, int32_t py) {
  const int32_t y = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
  if (y >= height) return;
  fdwt::LiftAndStoreRow<F>(plane + int64_t{y} * width, out, width, height, px, py, y);
}

__global__ void kernel_FDWT_CDF53_columns(int32_t* plane, const int32_t* from, int64_t planeStride, int32_t width,
                                          int32_t height, int32_t py) {
  PhaseColumns<fdwt::Cdf53>(plane, from, planeStride, width, height, py);
}
__global__ void kernel_FDWT_CDF97_columns(float* plane, const float* from, int64_t planeStride, int32_t width,
                                          int32_t height, int32_t py) {
  PhaseColumns<fdwt::Cdf97>(plane, from, planeStride, width, height, py);
}
__global__ void kernel_FDWT_CDF53_rows(int32_t* plane, int32_t* out, int32_t width, int32_t height, int32_t px,
                                       int32_t py) {
  PhaseRows<fdwt::Cdf53>(plane, out, width, height, px, py);
}
__global__ void kernel_FDWT_CDF97_rows(float* plane, float* out, int32_t width, int32_t height, int32_t px,
                                       int32_t py) {
  PhaseRows<fdwt::Cdf97>(plane, out, width, height, px, py);
}

// The level loop of one region by one thread, each level lifted as the two phases do it, then
// its LL copied back to the source for the next level. fromDestination: the region is the LL
// the previous level left at the start of dst (copied to src first).
template <class F>
__device__ __forceinline__ void PhaseRegion(typename F::T* src, typename F::T* dst, int32_t W, int32_t H,
                                            uint32_t x0, uint32_t y0, int32_t levels, bool fromDestination) {
  if (fromDestination) {
    for (int64_t i = 0; i < int64_t{W} * H; ++i) src[i] = dst[i];
  }
  for (int32_t level = 1; level <= levels; ++level) {
    const int32_t px = static_cast<int32_t>(x0 & 1), py = static_cast<int32_t>(y0 & 1);
    if (W > 0 && H > 0) {
      fdwt::LiftColumnRun<F>(src, W, H, py, 0, W);
      for (int32_t y = 0; y < H; ++y) fdwt::LiftAndStoreRow<F>(src + int64_t{y} * W, dst, W, H, px, py, y);
    }
    if (level == levels) break;
    const int32_t lowW = (W + 1 - px) / 2, lowH = (H + 1 - py) / 2;
    if (lowW == 0 || lowH == 0) break;
    for (int64_t i = 0; i < int64_t{lowW} * lowH; ++i) src[i] = dst[i];
    W = lowW;
    H = lowH;
    x0 = (x0 >> 1) + (x0 & 1);
    y0 = (y0 >> 1) + (y0 & 1);
  }
}

// One thread per tile: the whole level loop of one component of one small tile.
template <class F>
__device__ __forceinline__ void PhaseTile(typename F::T* sources, typename F::T* destinations, int64_t stride,
                                          const TileRegions& regions) {
  const int32_t j = static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
  if (j >= regions.count) return;
  PhaseRegion<F>(sources + j * stride, destinations + j * stride, regions.width[j], regions.height[j],
                 regions.x0[j], regions.y0[j], regions.levels, false);
}

// One thread: the remaining levels of one region (in src, or the LL the level before left in dst).
__global__ void kernel_FDWT_CDF53_region(int32_t* src, int32_t* dst, int32_t width, int32_t height, uint32_t x0,
                                         uint32_t y0, int32_t levels, int32_t fromDestination) {
  PhaseRegion<fdwt::Cdf53>(src, dst, width, height, x0, y0, levels, fromDestination != 0);
}
__global__ void kernel_FDWT_CDF97_region(float* src, float* dst, int32_t width, int32_t height, uint32_t x0,
                                         uint32_t y0, int32_t levels, int32_t fromDestination) {
  PhaseRegion<fdwt::Cdf97>(src, dst, width, height, x0, y0, levels, fromDestination != 0);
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

namespace {

// One level of the phase kernels on the W x H region at the start of src (lifted in place there,
// after copying it from `from` when given) into the bands in dst; (x0, y0) give the parities.
// The column phase of `planes` planes of W x H samples, planeStride elements apart, in one launch.
template <class T>
void LaunchPhaseColumns(T* src, const T* from, int64_t planeStride, int32_t planes, int32_t W, int32_t H, int32_t y0,
                        cudaStream_t stream) {
  const dim3 columns((W + kRunColumns - 1) / kRunColumns, static_cast<uint32_t>(planes));
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF53_columns, columns, dim3(1), stream)(src, from, planeStride, W, H, y0 & 1);
  } else {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF97_columns, columns, dim3(1), stream)(src, from, planeStride, W, H, y0 & 1);
  }
}

template <class T>
void LaunchPhaseRows(T* src, T* dst, int32_t W, int32_t H, int32_t x0, int32_t y0, cudaStream_t stream) {
  const dim3 rows((H + kRowsPerBlock - 1) / kRowsPerBlock);
  if constexpr (std::is_same_v<T, int32_t>) {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF53_rows, rows, dim3(kRowsPerBlock), stream)(src, dst, W, H, x0 & 1, y0 & 1);
  } else {
    VEXA_LAUNCH_FLAT(kernel_FDWT_CDF97_rows, rows, dim3(kRowsPerBlock), stream)(src, dst, W, H, x0 & 1, y0 & 1);
  }
}

}  // namespace

template <class T>
bool LiftFirstColumnsOfPlanes(T* first, int64_t planeStride, int32_t planes, int32_t width, int32_t height,
                              int32_t y0, int32_t levels, int64_t oneThreadArea, cudaStream_t stream) {
  if (levels <= 0 || planes <= 0 || width <= 0 || height <= 0 || int64_t{width} * height <= oneThreadArea ||
      planes > 65535)
    return false;
  LaunchPhaseColumns<T>(first, nullptr, planeStride, planes, width, height, y0, stream);
  return true;
}

template bool LiftFirstColumnsOfPlanes<int32_t>(int32_t*, int64_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                int64_t, cudaStream_t);
template bool LiftFirstColumnsOfPlanes<float>(float*, int64_t, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t,
                                              cudaStream_t);

template <class T>
cudaError_t RunPhaseLevels(T* source, T* destination, int32_t width, int32_t height, int32_t x0, int32_t y0,
                           int32_t levels, int64_t oneThreadArea, cudaStream_t stream, bool firstColumnsLifted) {
  int32_t W = width, H = height;
  int64_t ox = x0, oy = y0;
  for (int32_t level = 1; level <= levels; ++level) {
    // From the second level on, the region is the LL the level before left in the destination.
    const bool fromDestination = level > 1;
    if (W > 0 && H > 0 && int64_t{W} * H <= oneThreadArea) {
      const auto px = static_cast<uint32_t>(ox), py = static_cast<uint32_t>(oy);
      if constexpr (std::is_same_v<T, int32_t>) {
        VEXA_LAUNCH_FLAT(kernel_FDWT_CDF53_region, dim3(1), dim3(1), stream)(
            source, destination, W, H, px, py, levels - level + 1, fromDestination ? 1 : 0);
      } else {
        VEXA_LAUNCH_FLAT(kernel_FDWT_CDF97_region, dim3(1), dim3(1), stream)(
            source, destination, W, H, px, py, levels - level + 1, fromDestination ? 1 : 0);
      }
      break;
    }
    if (W > 0 && H > 0) {
      const int32_t px = static_cast<int32_t>(ox & 1), py = static_cast<int32_t>(oy & 1);
      if (level > 1 || !firstColumnsLifted)
        LaunchPhaseColumns<T>(source, fromDestination ? destination : nullptr, 0, 1, W, H, py, stream);
      LaunchPhaseRows<T>(source, destination, W, H, px, py, stream);
    }
    if (level == levels) break;
    const int32_t lowW = (W + 1 - static_cast<int32_t>(ox & 1)) / 2;
    const int32_t lowH = (H + 1 - static_cast<int32_t>(oy & 1)) / 2;
    if (lowW == 0 || lowH == 0) break;
    W = lowW;
    H = lowH;
    ox = (ox + 1) / 2;
    oy = (oy + 1) / 2;
  }
  return cudaPeekAtLastError();
}

template cudaError_t RunPhaseLevels<int32_t>(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                             int64_t, cudaStream_t, bool);
template cudaError_t RunPhaseLevels<float>(float*, float*, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t,
                                           cudaStream_t, bool);
