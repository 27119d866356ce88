// The transformed-coefficient layout both codecs share: per decomposition level of a W x H
// region, the LL, HL, LH and HH bands stored one after another, each row-major with its own
// width as pitch, and the whole-sample symmetric extension that the lifting steps read through.
// Device and host code; the encoder's forward and the decoder's inverse kernels include it.
#pragma once

#include <stdint.h>

#include "platform/cuda/vexa_cuda.h"

namespace wavelet {

// Whole-sample symmetric extension of index x into [0, n); keeps the parity of x.
__host__ __device__ __forceinline__ int32_t Mirror(int32_t x, int32_t n) {
  if (n < 2) return 0;
  const int32_t period = 2 * n - 2;
  const int32_t r = (x < 0 ? -x : x) % period;
  return r < period - r ? r : period - r;
}

// Index of the neighbour at offset d = -1 or +1 of sample i of a line of n >= 2 under the same
// extension: -1 reflects to 1, n to n - 2.
__host__ __device__ __forceinline__ int32_t Neighbour(int32_t i, int32_t d, int32_t n) {
  const int32_t j = i + d;
  return j < 0 ? 1 : j >= n ? n - 2 : j;
}

// Lifts columns [c0, c1) of a W x H region (row pitch W) in place, row by row so that the inner
// loop runs along a row; row y is high-pass when (y + py) is odd. Step k of F updates the
// high-pass rows when k is even and highFirst (the forward transforms), or when k is odd and
// not highFirst (the inverse ones). A single row is a line of one sample per column.
template <class F>
__device__ __forceinline__ void LiftColumnRun(typename F::T* __restrict__ p, int32_t W, int32_t H, int32_t py,
                                              int32_t c0, int32_t c1, bool highFirst) {
  using T = typename F::T;
  if (H == 1) {
    for (int32_t c = c0; c < c1; ++c) p[c] = F::Single(p[c], (py & 1) != 0);
    return;
  }
  for (int k = 0; k < F::kSteps; ++k) {
    const int32_t want = ((k & 1) == 0) == highFirst ? 1 : 0;  // 1: this step updates high-pass rows
    for (int32_t y = (py & 1) == want ? 0 : 1; y < H; y += 2) {
      T* row = p + int64_t{y} * W;
      const T* up = p + int64_t{Neighbour(y, -1, H)} * W;
      const T* down = p + int64_t{Neighbour(y, 1, H)} * W;
      for (int32_t c = c0; c < c1; ++c) row[c] = F::Step(k, row[c], up[c], down[c]);
    }
  }
}

// Band array offsets and pitches of one level, from the parities (px, py) of the region's
// absolute origin.
struct BandLayout {
  int32_t lowW, highW, lowH, highH;
  __host__ __device__ BandLayout(int32_t W, int32_t H, int32_t px, int32_t py)
      : lowW((W + 1 - px) / 2), highW(W - (W + 1 - px) / 2), lowH((H + 1 - py) / 2),
        highH(H - (H + 1 - py) / 2) {}
  // Index of the sample at region coordinates (gx, gy) in its band.
  __device__ __forceinline__ int64_t Index(bool highX, bool highY, int32_t gx, int32_t gy, int32_t W) const {
    const int64_t offset = !highY ? (highX ? int64_t{lowW} * lowH : 0)
                                  : int64_t{lowH} * W + (highX ? int64_t{highH} * lowW : 0);
    const int32_t pitch = highX ? highW : lowW;
    return offset + int64_t{gy >> 1} * pitch + (gx >> 1);
  }
};

}  // namespace wavelet
