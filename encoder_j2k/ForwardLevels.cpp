/*
 * Runs a multi-level forward transform one level per launch, each on the low-pass band the
 * previous level left at the start of destination. That band is copied back to source between
 * levels, so with more than one level source is overwritten.
 */
#include "encoder_j2k/ForwardWavelet.h"

cudaError_t RunForwardLevels(void* source, void* destination, int32_t width, int32_t height, int32_t x0,
                             int32_t y0, int32_t levels, bool honourOrigin, ForwardLevelLaunch launch,
                             cudaStream_t stream) {
  int32_t W = width, H = height;
  for (int32_t level = 1; level <= levels; ++level) {
    if (W > 0 && H > 0) launch(source, destination, W, H, x0, y0, stream);
    if (level == levels) break;
    int32_t lowW, lowH;
    if (honourOrigin) {
      // With x0 = 3 and W = 5 the columns are 3 to 7; the even ones, 4 and 6, give lowW = 2, and
      // the next origin is 2.
      lowW = (W + 1 - (x0 & 1)) / 2;
      lowH = (H + 1 - (y0 & 1)) / 2;
      if (lowW == 0 || lowH == 0) break;
    } else {
      lowW = (W + 1) / 2;
      lowH = (H + 1) / 2;
    }
    if (lowW > 0 && lowH > 0) {
      cudaMemcpyAsync(source, destination, static_cast<size_t>(lowW) * static_cast<size_t>(lowH) * 4,
                      cudaMemcpyDeviceToDevice, stream);
    }
    W = lowW;
    H = lowH;
    if (honourOrigin) {
      x0 = static_cast<int32_t>((static_cast<int64_t>(x0) + 1) / 2);
      y0 = static_cast<int32_t>((static_cast<int64_t>(y0) + 1) / 2);
    }
  }
  return cudaPeekAtLastError();
}
