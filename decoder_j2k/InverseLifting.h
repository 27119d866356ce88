// Device-side building blocks of the inverse wavelet kernels: the 5/3 and 9/7 synthesis
// lifting steps of ITU-T T.800 F.3.8 with whole-sample symmetric extension, and the block
// bodies shared by the direct kernels (any origin parity) and the strip kernel (origin 0).
//
// Input layout of one level on a W x H region with origin parity (px, py) (lowW =
// (W + 1 - px) / 2, highW = W - lowW, likewise lowH/highH): four dense row-major arrays,
// LL (lowW x lowH) at 0, HL (highW x lowH) at lowW * lowH, LH (lowW x highH) at lowH * W and
// HH (highW x highH) at lowH * W + highH * lowW. The sample at region coordinate g sits at
// index g >> 1 of the band its parity (g + p) selects.
//
// 9/7 inputs are on the T.800 scale: low-pass x K and high-pass x 1/K in each direction
// longer than one sample before the lifting (T.800 F.3.8.2 steps 1 and 2).
#pragma once

#include <stdint.h>

#include "core/WaveletBandLayout.h"
#include "platform/cuda/vexa_cuda.h"

namespace idwt {

using wavelet::BandLayout;
using wavelet::Mirror;

constexpr float kK = 1.2301741f;
constexpr float kInvK = 0.8128931f;

// Reversible 5/3: step 0 updates the low-pass samples, step 1 the high-pass ones.
struct Cdf53 {
  using T = int32_t;
  static constexpr int kSteps = 2;
  __device__ static __forceinline__ T Step(int k, T x, T left, T right) {
    return k == 0 ? x - ((left + right + 2) >> 2) : x + ((left + right) >> 1);
  }
  // A line of one sample (T.800 F.3.7): copied when low-pass, halved when high-pass.
  __device__ static __forceinline__ T Single(T x, bool high) { return high ? (x >> 1) : x; }
  __device__ static __forceinline__ T Scale(T x, bool) { return x; }
};

// Irreversible 9/7: steps 0 and 2 update low-pass samples, 1 and 3 high-pass ones.
struct Cdf97 {
  using T = float;
  static constexpr int kSteps = 4;
  __device__ static __forceinline__ T Step(int k, T x, T left, T right) {
    const float c = k == 0 ? -0.4435069f : k == 1 ? -0.8829111f : k == 2 ? 0.0529801f : 1.5861343f;
    return x + c * (left + right);
  }
  __device__ static __forceinline__ T Single(T x, bool high) { return high ? x * 0.5f : x; }
  __device__ static __forceinline__ T Scale(T x, bool high) { return x * (high ? kInvK : kK); }
};

// Reads the coefficient of the interleaved view at region coordinates (x, y), mirrored
// into the region, with the 9/7 input scaling of each direction longer than one sample.
template <class F>
__device__ __forceinline__ typename F::T GatherSample(const typename F::T* __restrict__ in, const BandLayout& bands,
                                                      int32_t x, int32_t y, int32_t W, int32_t H, int32_t px,
                                                      int32_t py) {
  const int32_t gx = Mirror(x, W), gy = Mirror(y, H);
  const bool highX = ((gx + px) & 1) != 0;
  const bool highY = ((gy + py) & 1) != 0;
  typename F::T v = in[bands.Index(highX, highY, gx, gy, W)];
  if (W > 1) v = F::Scale(v, highX);
  if (H > 1) v = F::Scale(v, highY);
  return v;
}

// Synthesis of one line of n samples, stride apart, in place; sample i is high-pass when
// (i + parity) is odd. The first and last kSteps samples stay incomplete (they lack
// neighbours), so callers load that many halo samples on each side.
template <class F>
__device__ __forceinline__ void LiftLine(typename F::T* p, int32_t n, int32_t stride, int32_t parity) {
  for (int k = 0; k < F::kSteps; ++k) {
    const int32_t want = k & 1;  // 1: this step updates high-pass samples
    int32_t i = 1;
    if (((i + parity) & 1) != want) ++i;
    for (; i < n - 1; i += 2) {
      p[i * stride] = F::Step(k, p[i * stride], p[(i - 1) * stride], p[(i + 1) * stride]);
    }
  }
}

// Horizontal synthesis of rows [row0, row0 + rows) of a shared buffer of cols columns
// (pitch apart), the block sharing the work; column 0 has the given parity. Every thread
// of the block must call it (it synchronises after every step).
template <class F>
__device__ __forceinline__ void LiftRows(typename F::T* buf, int32_t pitch, int32_t row0, int32_t rows,
                                         int32_t cols, int32_t parity) {
  const int32_t nt = static_cast<int32_t>(blockDim.x);
  for (int k = 0; k < F::kSteps; ++k) {
    const int32_t want = k & 1;
    const int32_t first = ((1 + parity) & 1) == want ? 1 : 2;
    const int32_t perRow = cols - 1 > first ? (cols - 1 - first + 1) / 2 : 0;  // first, first + 2, ... < cols - 1
    for (int32_t e = static_cast<int32_t>(threadIdx.x); e < rows * perRow; e += nt) {
      const int32_t r = row0 + e / perRow;
      const int32_t i = first + 2 * (e % perRow);
      typename F::T* x = buf + r * pitch + i;
      *x = F::Step(k, *x, x[-1], x[1]);
    }
    __syncthreads();
  }
}

// Horizontal pass over rows [row0, row0 + rows) of a buffer whose column 0 is region
// column sx0 (a single column is scaled as a line of one sample). Synchronises at the end.
template <class F>
__device__ __forceinline__ void HorizontalPass(typename F::T* s, int32_t pitch, int32_t row0, int32_t rows,
                                               int32_t cols, int32_t sx0, int32_t W, int32_t px) {
  if (W > 1) {
    LiftRows<F>(s, pitch, row0, rows, cols, (sx0 + px) & 1);
  } else {
    // Every buffer column mirrors region column 0.
    for (int32_t e = static_cast<int32_t>(threadIdx.x); e < rows * cols; e += static_cast<int32_t>(blockDim.x)) {
      typename F::T* x = s + (row0 + e / cols) * pitch + e % cols;
      *x = F::Single(*x, (px & 1) != 0);
    }
    __syncthreads();
  }
}

// Vertical synthesis of column c of a buffer of n rows whose row 0 is region row sy0.
template <class F>
__device__ __forceinline__ void VerticalLine(typename F::T* s, int32_t pitch, int32_t c, int32_t n, int32_t sy0,
                                             int32_t H, int32_t py) {
  if (H > 1) {
    LiftLine<F>(s + c, n, pitch, (sy0 + py) & 1);
  } else {
    for (int32_t r = 0; r < n; ++r) s[r * pitch + c] = F::Single(s[r * pitch + c], (py & 1) != 0);
  }
}

// Direct kernels: one block per TX x TY output tile of a region of any origin parity. The
// block gathers its tile with a halo of kSteps samples on every side into shared memory s
// (rows of TX + 2 kSteps + 1 elements), synthesises every row, then every column, and
// writes the interior to the dense output plane (pitch W).
template <class F, int TX, int TY>
__device__ __forceinline__ void DirectBody(typename F::T* __restrict__ out, const typename F::T* __restrict__ in,
                                           int32_t W, int32_t H, int32_t px, int32_t py, typename F::T* s) {
  constexpr int32_t kHalo = F::kSteps;
  constexpr int32_t SW = TX + 2 * kHalo, SH = TY + 2 * kHalo, SP = SW + 1;
  const int32_t bx = static_cast<int32_t>(blockIdx.x) * TX, by = static_cast<int32_t>(blockIdx.y) * TY;
  const int32_t sx0 = bx - kHalo, sy0 = by - kHalo;  // region coordinates of s[0][0]
  const int32_t nt = static_cast<int32_t>(blockDim.x);
  const int32_t tid = static_cast<int32_t>(threadIdx.x);
  const BandLayout bands(W, H, px, py);

  for (int32_t e = tid; e < SW * SH; e += nt) {
    const int32_t r = e / SW, c = e % SW;
    s[r * SP + c] = GatherSample<F>(in, bands, sx0 + c, sy0 + r, W, H, px, py);
  }
  __syncthreads();

  HorizontalPass<F>(s, SP, 0, SH, SW, sx0, W, px);

  for (int32_t c = kHalo + tid; c < kHalo + TX; c += nt) VerticalLine<F>(s, SP, c, SH, sy0, H, py);
  __syncthreads();

  for (int32_t e = tid; e < TX * TY; e += nt) {
    const int32_t lr = e / TX, lc = e % TX;
    const int32_t gx = bx + lc, gy = by + lr;
    if (gx >= W || gy >= H) continue;
    out[int64_t{gy} * W + gx] = s[(lr + kHalo) * SP + lc + kHalo];
  }
}

// Strip kernel body: origin (0, 0); one block of TW threads per strip of TW columns,
// sliding down `steps` windows of R rows. The 2 kSteps rows a window shares with the next
// are kept in `carry` after their horizontal synthesis, so each input row is gathered and
// synthesised horizontally once per block.
template <class F, int TW, int R>
__device__ __forceinline__ void StripBody(const typename F::T* __restrict__ in, typename F::T* __restrict__ out,
                                          int32_t W, int32_t H, int32_t steps, typename F::T* work,
                                          typename F::T* carry) {
  constexpr int32_t kHalo = F::kSteps;
  constexpr int32_t SW = TW + 2 * kHalo, SH = R + 2 * kHalo, SP = SW + 1;
  const int32_t x0 = static_cast<int32_t>(blockIdx.x) * TW;
  const int32_t rowBase = static_cast<int32_t>(blockIdx.y) * R * steps;
  const int32_t nt = static_cast<int32_t>(blockDim.x);
  const int32_t tid = static_cast<int32_t>(threadIdx.x);
  const BandLayout bands(W, H, 0, 0);

  for (int32_t step = 0; step < steps; ++step) {
    const int32_t r0 = rowBase + step * R;
    if (r0 >= H) break;  // uniform over the block
    const int32_t fresh = step > 0 ? 2 * kHalo : 0;  // first row not carried over
    for (int32_t e = tid; e < SW * SH; e += nt) {
      const int32_t r = e / SW, c = e % SW;
      work[r * SP + c] = r < fresh ? carry[r * SW + c]
                                   : GatherSample<F>(in, bands, x0 - kHalo + c, r0 - kHalo + r, W, H, 0, 0);
    }
    __syncthreads();

    HorizontalPass<F>(work, SP, fresh, SH - fresh, SW, x0 - kHalo, W, 0);

    for (int32_t c = tid; c < SW; c += nt) {
      for (int32_t j = 0; j < 2 * kHalo; ++j) carry[j * SW + c] = work[(R + j) * SP + c];
      if (c >= kHalo && c < kHalo + TW) VerticalLine<F>(work, SP, c, SH, r0 - kHalo, H, 0);
    }
    __syncthreads();

    for (int32_t e = tid; e < TW * R; e += nt) {
      const int32_t lr = e / TW, lc = e % TW;
      const int32_t gx = x0 + lc, gy = r0 + lr;
      if (gx >= W || gy >= H) continue;
      out[int64_t{gy} * W + gx] = work[(lr + kHalo) * SP + lc + kHalo];
    }
    __syncthreads();
  }
}

// One level in two barrier-free launches (InversePhaseLifting.cu): rows gathered from the band
// plane `in` (whose band arrays of this level serve as their scratch) and synthesised into
// `out`, then the columns of `out` in place.
template <class T>
void LaunchInversePhases(T* out, T* in, int32_t W, int32_t H, int32_t x0, int32_t y0, cudaStream_t stream);

// Regions of at most kOneLaunchSamples samples (the coarse levels of large planes, small
// tiles) have all their levels done in one launch of one thread: their per-level launches would
// cost more than their work. The tiles of a group, which are many, do so up to
// kTileOneLaunchSamples, one thread per tile.
constexpr int64_t kOneLaunchSamples = 256 * 256;
constexpr int64_t kTileOneLaunchSamples = 512 * 512;
template <class T>
void LaunchInversePlane(T* band, T* out, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t levels,
                        cudaStream_t stream);

// Chains of small regions passed by value to one launch (within the 4 KiB of kernel parameters
// every device takes): thread b runs jobs [first[b], first[b + 1]) in order, each all its levels
// as LaunchInversePlane does.
template <class T>
struct TileChains {
  static constexpr int32_t kMaxJobs = 96;
  int32_t chains;
  int32_t first[kMaxJobs + 1];
  T* band[kMaxJobs];
  T* out[kMaxJobs];
  int32_t width[kMaxJobs], height[kMaxJobs], x0[kMaxJobs], y0[kMaxJobs];
  int8_t levels[kMaxJobs];
};
// The device pointers of the jobs in use, for the CPU build's check of kernel arguments.
template <class T, class Visit>
void KernelRecordPointers(const TileChains<T>& c, Visit&& visit) {
  const int32_t chains = c.chains < 0 ? 0 : (c.chains > TileChains<T>::kMaxJobs ? TileChains<T>::kMaxJobs : c.chains);
  const int32_t jobs = c.first[chains] < TileChains<T>::kMaxJobs ? c.first[chains] : TileChains<T>::kMaxJobs;
  for (int32_t j = 0; j < jobs; ++j) {
    visit(c.band[j]);
    visit(c.out[j]);
  }
}
template <class T>
void LaunchInverseTiles(const TileChains<T>& chains, cudaStream_t stream);

}  // namespace idwt
