// Device-side building blocks of the forward wavelet kernels: the 5/3 and 9/7 lifting steps
// of ITU-T T.800 F.4.8 with whole-sample symmetric extension, and the block bodies shared
// by the strip kernels (origin (0, 0)) and the direct kernels (any origin parity).
//
// Output layout of one level on a W x H region with origin parity (px, py) (lowW =
// (W + 1 - px) / 2, highW = W - lowW, likewise lowH/highH): four dense row-major arrays,
// LL (lowW x lowH) at 0, HL (highW x lowH) at lowW*lowH, LH (lowW x highH) at lowH*W and
// HH (highW x highH) at lowH*W + highH*lowW. A sample at absolute coordinate g goes to index
// g >> 1 of its band (the absolute coordinate being even for low-pass).
//
// 9/7 outputs carry the encoder's normalisation: low-pass x 1/K, high-pass x K/2 in each
// direction longer than one sample; the quantisation model depends on it.
#pragma once

#include <stdint.h>

#include "core/WaveletBandLayout.h"
#include "platform/cuda/vexa_cuda.h"

namespace fdwt {

using wavelet::BandLayout;
using wavelet::Mirror;

constexpr float kAlpha = -1.5861343f;
constexpr float kBeta = -0.0529801f;
constexpr float kGamma = 0.8829111f;
constexpr float kDelta = 0.4435069f;
constexpr float kLowScale = 0.8128931f;   // 1/K
constexpr float kHighScale = 0.6150871f;  // K/2

// Reversible 5/3: step 0 predicts the high-pass samples, step 1 updates the low-pass ones.
struct Cdf53 {
  using T = int32_t;
  static constexpr int kSteps = 2;
  __device__ static __forceinline__ T Step(int k, T x, T left, T right) {
    return k == 0 ? x - ((left + right) >> 1) : x + ((left + right + 2) >> 2);
  }
  // A line of one sample (T.800 F.4.3): copied when low-pass, doubled when high-pass.
  __device__ static __forceinline__ T Single(T x, bool high) { return high ? 2 * x : x; }
  __device__ static __forceinline__ T Scale(T x, bool) { return x; }
};

// Irreversible 9/7: steps 0 and 2 update high-pass samples, 1 and 3 low-pass ones.
struct Cdf97 {
  using T = float;
  static constexpr int kSteps = 4;
  __device__ static __forceinline__ T Step(int k, T x, T left, T right) {
    const float c = k == 0 ? kAlpha : k == 1 ? kBeta : k == 2 ? kGamma : kDelta;
    return x + c * (left + right);
  }
  __device__ static __forceinline__ T Single(T x, bool) { return x; }
  __device__ static __forceinline__ T Scale(T x, bool high) { return x * (high ? kHighScale : kLowScale); }
};

// Lifts one line of n samples, stride apart, in place; sample i is high-pass when
// (i + parity) is odd. The first and last kSteps samples stay incomplete (they lack
// neighbours), so callers load that many halo samples on each side.
template <class F>
__device__ __forceinline__ void LiftLine(typename F::T* p, int32_t n, int32_t stride, int32_t parity) {
  for (int k = 0; k < F::kSteps; ++k) {
    const int32_t want = (k & 1) ? 0 : 1;  // 1: this step updates high-pass samples
    int32_t i = 1;
    if (((i + parity) & 1) != want) ++i;
    for (; i < n - 1; i += 2) {
      p[i * stride] = F::Step(k, p[i * stride], p[(i - 1) * stride], p[(i + 1) * stride]);
    }
  }
}

// Horizontal lifting of rows [row0, row0 + rows) of a shared buffer of cols columns (pitch
// apart), all threads of the block sharing the work; column 0 has the given parity.
// Every thread of the block must call it (it synchronises between steps).
template <class F>
__device__ __forceinline__ void LiftRows(typename F::T* buf, int32_t pitch, int32_t row0, int32_t rows,
                                         int32_t cols, int32_t parity) {
  const int32_t inner = cols - 2;  // columns 1 .. cols - 2 have both neighbours
  for (int k = 0; k < F::kSteps; ++k) {
    const int32_t want = (k & 1) ? 0 : 1;
    const int32_t first = ((1 + parity) & 1) == want ? 1 : 2;
    const int32_t perRow = inner > 0 ? (cols - 1 - first + 1) / 2 : 0;  // i = first, first+2, ... < cols-1
    for (int32_t e = threadIdx.x; e < rows * perRow; e += blockDim.x) {
      const int32_t r = row0 + e / perRow;
      const int32_t i = first + 2 * (e % perRow);
      typename F::T* x = buf + r * pitch + i;
      *x = F::Step(k, *x, x[-1], x[1]);
    }
    __syncthreads();
  }
}

// Stores one lifted sample of a W x H region to its band, applying the 9/7 scaling in each
// direction longer than one sample.
template <class F>
__device__ __forceinline__ void StoreSample(typename F::T* out, const BandLayout& bands, typename F::T v,
                                            int32_t gx, int32_t gy, int32_t W, int32_t H, int32_t px,
                                            int32_t py) {
  const bool highX = ((gx + px) & 1) != 0;
  const bool highY = ((gy + py) & 1) != 0;
  if (H > 1) v = F::Scale(v, highY);
  if (W > 1) v = F::Scale(v, highX);
  out[bands.Index(highX, highY, gx, gy, W)] = v;
}

// Direct kernels: one block per TX x TY output tile of a region of any origin parity. The
// block loads its tile with a halo of kSteps samples (mirrored at the region's edges) into
// shared memory s (rows of SW + 1 elements), lifts every column, then the interior rows,
// then writes the interior to the bands. TX must be even.
template <class F, int TX, int TY>
__device__ __forceinline__ void DirectBody(typename F::T* __restrict__ out, const typename F::T* __restrict__ in,
                                           int32_t W, int32_t H, int32_t px, int32_t py,
                                           typename F::T* s) {
  constexpr int32_t kHalo = F::kSteps;
  constexpr int32_t SW = TX + 2 * kHalo, SH = TY + 2 * kHalo, SP = SW + 1;
  const int32_t bx = static_cast<int32_t>(blockIdx.x) * TX, by = static_cast<int32_t>(blockIdx.y) * TY;
  const int32_t sx0 = bx - kHalo, sy0 = by - kHalo;  // region coordinates of s[0][0]
  const int32_t nt = static_cast<int32_t>(blockDim.x);
  const int32_t tid = static_cast<int32_t>(threadIdx.x);

  for (int32_t e = tid; e < SW * SH; e += nt) {
    const int32_t r = e / SW, c = e % SW;
    s[r * SP + c] = in[int64_t{Mirror(sy0 + r, H)} * W + Mirror(sx0 + c, W)];
  }
  __syncthreads();

  for (int32_t c = tid; c < SW; c += nt) {
    if (H > 1) {
      LiftLine<F>(s + c, SH, SP, (sy0 + py) & 1);
    } else {
      s[kHalo * SP + c] = F::Single(s[kHalo * SP + c], (py & 1) != 0);
    }
  }
  __syncthreads();

  if (W > 1) {
    LiftRows<F>(s, SP, kHalo, TY, SW, (sx0 + px) & 1);
  } else {
    for (int32_t r = tid; r < TY; r += nt) {
      s[(kHalo + r) * SP + kHalo] = F::Single(s[(kHalo + r) * SP + kHalo], (px & 1) != 0);
    }
    __syncthreads();
  }

  // Threads of the first half of each row write even columns, the second half odd ones,
  // so that neighbouring threads write neighbouring words of one band.
  const BandLayout bands(W, H, px, py);
  for (int32_t e = tid; e < TX * TY; e += nt) {
    const int32_t lr = e / TX, k = e % TX;
    const int32_t lc = 2 * (k % (TX / 2)) + k / (TX / 2);
    const int32_t gx = bx + lc, gy = by + lr;
    if (gx >= W || gy >= H) continue;
    StoreSample<F>(out, bands, s[(lr + kHalo) * SP + lc + kHalo], gx, gy, W, H, px, py);
  }
}

// Strip kernels: origin (0, 0); one block of TW threads per strip of TW columns, sliding
// down `steps` windows of R rows. The raw rows the next window shares with this one
// (2 * kSteps of them) are kept in `carry`, so each input row is read once per block.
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
    for (int32_t e = tid; e < SW * SH; e += nt) {
      const int32_t r = e / SW, c = e % SW;
      if (step > 0 && r < 2 * kHalo) {
        work[r * SP + c] = carry[r * SW + c];
      } else {
        work[r * SP + c] = in[int64_t{Mirror(r0 - kHalo + r, H)} * W + Mirror(x0 - kHalo + c, W)];
      }
    }
    __syncthreads();

    for (int32_t c = tid; c < SW; c += nt) {
      for (int32_t j = 0; j < 2 * kHalo; ++j) carry[j * SW + c] = work[(R + j) * SP + c];
      if (H > 1) LiftLine<F>(work + c, SH, SP, (r0 - kHalo) & 1);
      // A single row at origin 0 is low-pass: unchanged under both filters.
    }
    __syncthreads();

    if (W > 1) LiftRows<F>(work, SP, kHalo, R, SW, (x0 - kHalo) & 1);

    for (int32_t e = tid; e < TW * R; e += nt) {
      const int32_t lr = e / TW, k = e % TW;
      const int32_t lc = 2 * (k % (TW / 2)) + k / (TW / 2);
      const int32_t gx = x0 + lc, gy = r0 + lr;
      if (gx >= W || gy >= H) continue;
      StoreSample<F>(out, bands, work[(lr + kHalo) * SP + lc + kHalo], gx, gy, W, H, 0, 0);
    }
    __syncthreads();
  }
}

}  // namespace fdwt
