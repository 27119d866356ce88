// Post-compression rate-distortion optimisation (PCRD) of one tile: a slope threshold for
// all of the tile's code-blocks, found by bisection, such that their bytes plus a header
// estimate stay within the tile's byte budget.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/Tier1Trace.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {

// Thread t handles code-blocks 4t .. 4t + 3 (below n) and writes their summed length.
__global__ void kernel_CalculateCodeblocksSize(Codeblock* codeblocks, const CodeblockTruncations* truncations,
                                               int n, float lambda, int32_t* partial) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  const int first = 4 * t;
  if (first >= n) return;
  const int end = min(first + 4, n);
  int32_t sum = 0;
  for (int j = first; j < end; ++j) {
    const CodeblockTruncations& tr = truncations[j];
    const int count = min(max(tr.count, 1), kTruncationEntries);
    int i = 0;
    while (i + 1 < count && tr.slopes[i + 1] > lambda) ++i;
    Codeblock& cb = codeblocks[j];
    cb.passes = i == 0 ? 0 : tr.passes[i];
    cb.length = i == 0 ? 0 : tr.bytes[i];
    sum += cb.length;
  }
  partial[t] = sum;
}

}  // namespace tier1

int64_t Tier1GPUEncoder::CalculateCodeblocksSize(const RateControlItem& item, float lambda, cudaStream_t stream) {
  const int n = item.jobCount;
  if (n <= 0) return 0;
  const int partials = (n + 3) / 4;
  const int blocks = (partials + 63) / 64;
  VEXA_LAUNCH_FLAT(tier1::kernel_CalculateCodeblocksSize, dim3(blocks), dim3(64), stream)(
      item.codeblocks, item.truncations, n, lambda, item.devicePartial);
  if (cudaMemcpyAsync(item.hostPartial, item.devicePartial, sizeof(int32_t) * partials, cudaMemcpyDeviceToHost,
                      stream) != cudaSuccess ||
      cudaStreamSynchronize(stream) != cudaSuccess) {
    Tier1TraceLine("Internal error");
    return -1;
  }
  int64_t total = 0;
  for (int i = 0; i < partials; ++i) total += item.hostPartial[i];
  return total;
}

int64_t Tier1GPUEncoder::EstimateHeaderBytes(int n, int cbw, int cbh, int components) {
  static const double kCoefficients[2][3][3] = {
      {{1.002855, 0.496751, 282.5}, {1.001207, 0.800159, 269.5}, {1.026077, 0.877964, 262.5}},
      {{0.977223, 0.642079, 365.0}, {0.979043, 0.904739, 337.0}, {0.992209, 1.050294, 313.5}}};
  const int64_t area = static_cast<int64_t>(cbw) * cbh;
  const int sizeClass = area <= 256 ? 0 : (area <= 1024 ? 1 : 2);
  const double* k = kCoefficients[components >= 3 ? 1 : 0][sizeClass];
  const double estimate = exp(k[0] * log(static_cast<double>(n > 0 ? n : 1)) + k[1]) + k[2];
  const int64_t rounded = static_cast<int64_t>(round(estimate));  // halves away from zero
  return rounded > 200 ? rounded : 200;
}

int64_t Tier1GPUEncoder::PCRDOptimize(const RateControlItem& item, int cbw, int cbh, int components,
                                      int64_t budget, cudaStream_t stream, bool info) {
  const int64_t header = EstimateHeaderBytes(item.capacity, cbw, cbh, components);
  float hi = 2.0f * item.largestSlope;
  float lo = -1.0f;
  const int64_t steepest = CalculateCodeblocksSize(item, hi, stream);
  if (steepest < 0 || budget <= steepest + header) return steepest;
  const int64_t full = CalculateCodeblocksSize(item, lo, stream);
  if (full < 0) return full;
  if (full + header <= budget) {
    if (info) {
      printf("PCRD: no truncation required. Current size = %0.1lfK < %0.1lfK.\n",
             static_cast<double>(full + header) / 1000.0, static_cast<double>(budget) / 1000.0);
    }
    return full;
  }
  // Bisection; hi always keeps a threshold known to fit (size + header < budget), and the
  // code-blocks finish on it, so a tile never ends over its budget.
  const float tolerance = fmaxf(400.0f, truncf(static_cast<float>(budget) * 0.1f));
  int64_t size = full;
  bool lastFits = false;
  int after = -1;
  for (int iteration = 0; iteration < 50 && after < 14; ++iteration) {
    const float mid = (hi + lo) * 0.5f;
    const int64_t s = CalculateCodeblocksSize(item, mid, stream);
    if (s < 0) return s;
    const int64_t withHeader = s + header;
    lastFits = withHeader < budget;
    if (lastFits) {
      hi = mid;
      size = s;
    } else {
      lo = mid;
    }
    if (after >= 0) {
      ++after;
    } else if (llabs(budget - withHeader) < static_cast<int64_t>(tolerance)) {
      after = 0;
    }
  }
  if (!lastFits) size = CalculateCodeblocksSize(item, hi, stream);
  return size;
}

int64_t RunPCRD(bool rateControl, const EncoderTile& tile, RateControlItem& item, const float* deviceLargestSlope,
                int cbw, int cbh, int components, cudaStream_t stream, bool info) {
  if (!rateControl || tile.byteBudget <= 0) return -1;
  float slope = 0.0f;
  if (cudaMemcpyAsync(&slope, deviceLargestSlope, sizeof(float), cudaMemcpyDeviceToHost, stream) != cudaSuccess ||
      cudaStreamSynchronize(stream) != cudaSuccess) {
    Tier1TraceLine("Internal error");
  }
  item.largestSlope = slope;
  return Tier1GPUEncoder::PCRDOptimize(item, cbw, cbh, components, tile.byteBudget, stream, info);
}
