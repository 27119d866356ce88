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
