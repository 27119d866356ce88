// Post-compression rate-distortion optimisation (PCRD) of one tile: a slope threshold for
// all of the tile's code-blocks, found by bisection, such that their bytes plus a header
// estimate stay within the tile's byte budget.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/RateControl.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/Tier1Trace.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {

// Sets the code-block to its longest hull prefix whose slopes all exceed lambda; returns its length.
__device__ __forceinline__ int32_t TruncateAt(Codeblock& cb, const CodeblockTruncations& tr, float lambda) {
  const int count = min(max(tr.count, 1), kTruncationEntries);
  int i = 0;
  while (i + 1 < count && tr.slopes[i + 1] > lambda) ++i;
  cb.passes = i == 0 ? 0 : tr.passes[i];
  cb.length = i == 0 ? 0 : tr.bytes[i];
  return cb.length;
}

// Thread t handles code-blocks 4t .. 4t + 3 (below n) and writes their summed length.
__global__ void kernel_CalculateCodeblocksSize(Codeblock* codeblocks, const CodeblockTruncations* truncations,
                                               int n, float lambda, int32_t* partial) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  const int first = 4 * t;
  if (first >= n) return;
  const int end = min(first + 4, n);
  int32_t sum = 0;
  for (int j = first; j < end; ++j) sum += TruncateAt(codeblocks[j], truncations[j], lambda);
  partial[t] = sum;
}

// The search of one tile's threshold, advanced by the total of each size evaluation: the steepest
// threshold, then complete code-blocks, then bisection, where hi always keeps a threshold known
// to fit (size + header < budget) and the code-blocks finish on it, so that a tile never ends
// over its budget. Run by the kernels below and, evaluation by evaluation, by the host.
struct BisectionSearch {
  float hi, lo;
  float lambda;  // threshold of the next evaluation
  int32_t step;  // 0: steepest, 1: complete code-blocks, 2: bisection, 3: back to hi
  int32_t iteration, after, lastFits, done, complete;
  long long size;

  __host__ __device__ __forceinline__ void Start(float steepest) {
    hi = steepest;
    lo = -1.0f;
    lambda = hi;
    step = 0;
    iteration = 0;
    after = -1;
    lastFits = 0;
    done = 0;
    complete = 0;
    size = 0;
  }
  __host__ __device__ __forceinline__ void Next(long long total, long long budget, long long header, long long tolerance) {
    switch (step) {
      case 0:
        size = total;
        if (budget <= total + header) {
          done = 1;
        } else {
          step = 1;
          lambda = lo;
        }
        return;
      case 1:
        size = total;
        if (total + header <= budget) {
          complete = 1;
          done = 1;
        } else {
          step = 2;
          lambda = (hi + lo) * 0.5f;
        }
        return;
      case 2: {
        const long long withHeader = total + header;
        lastFits = withHeader < budget;
        if (lastFits) {
          hi = lambda;
          size = total;
        } else {
          lo = lambda;
        }
        if (after >= 0) {
          ++after;
        } else if (llabs(budget - withHeader) < tolerance) {
          after = 0;
        }
        ++iteration;
        if (iteration < 50 && after < 14) {
          lambda = (hi + lo) * 0.5f;
        } else if (!lastFits) {
          step = 3;
          lambda = hi;
        } else {
          done = 1;
        }
        return;
      }
      default:
        size = total;
        done = 1;
        return;
    }
  }
};

// The result as four ints: the size's low and high words and the complete flag.
__device__ __forceinline__ void StoreResult(const BisectionSearch& search, int32_t* result) {
  const unsigned long long bits = static_cast<unsigned long long>(search.size);
  result[0] = static_cast<int32_t>(bits & 0xFFFFFFFFull);
  result[1] = static_cast<int32_t>(bits >> 32);
  result[2] = search.complete;
  result[3] = 0;
}

// One block: every thread takes every blockDim.x-th code-block of each evaluation.
__global__ void kernel_PCRDBisectionBlock(Codeblock* codeblocks, const CodeblockTruncations* truncations, int n,
                                          float steepest, long long budget, long long header, long long tolerance,
                                          int32_t* result) {
  __shared__ BisectionSearch search;
  VEXA_POISON_SHARED(search);
  __shared__ unsigned long long total;
  VEXA_POISON_SHARED(total);
  if (threadIdx.x == 0) {
    search.Start(steepest);
    total = 0;
  }
  __syncthreads();
  for (;;) {
    long long sum = 0;
    for (int j = threadIdx.x; j < n; j += blockDim.x) sum += TruncateAt(codeblocks[j], truncations[j], search.lambda);
    atomicAdd(&total, static_cast<unsigned long long>(sum));
    __syncthreads();
    if (threadIdx.x == 0) {
      search.Next(static_cast<long long>(total), budget, header, tolerance);
      total = 0;
    }
    __syncthreads();
    if (search.done) break;
  }
  if (threadIdx.x == 0) StoreResult(search, result);
}

// One thread does every evaluation.
__global__ void kernel_PCRDBisectionThread(Codeblock* codeblocks, const CodeblockTruncations* truncations, int n,
                                           float steepest, long long budget, long long header, long long tolerance,
                                           int32_t* result) {
  BisectionSearch search;
  search.Start(steepest);
  while (!search.done) {
    long long sum = 0;
    for (int j = 0; j < n; ++j) sum += TruncateAt(codeblocks[j], truncations[j], search.lambda);
    search.Next(sum, budget, header, tolerance);
  }
  StoreResult(search, result);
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

namespace {

constexpr int kBisectionThreads = 256;
constexpr int kResultInts = 4;

// The bisection's tolerance: 10% of the budget, at least 400 bytes.
int64_t Tolerance(int64_t budget) {
  return static_cast<int64_t>(fmaxf(400.0f, truncf(static_cast<float>(budget) * 0.1f)));
}

}  // namespace

int64_t BisectInOneLaunch(const RateControlItem& item, int64_t header, int64_t budget, cudaStream_t stream,
                          KernelShape shape, bool* complete) {
  *complete = false;
  if ((item.capacity + 3) / 4 < kResultInts || item.jobCount <= 0) return -2;
  const float steepest = 2.0f * item.largestSlope;
  const long long tolerance = Tolerance(budget);
  if (shape == KernelShape::Blocks) {
    VEXA_LAUNCH(tier1::kernel_PCRDBisectionBlock, dim3(1), dim3(kBisectionThreads), stream)(
        item.codeblocks, item.truncations, item.jobCount, steepest, static_cast<long long>(budget),
        static_cast<long long>(header), tolerance, item.devicePartial);
  } else {
    VEXA_LAUNCH_FLAT(tier1::kernel_PCRDBisectionThread, dim3(1), dim3(1), stream)(
        item.codeblocks, item.truncations, item.jobCount, steepest, static_cast<long long>(budget),
        static_cast<long long>(header), tolerance, item.devicePartial);
  }
  if (cudaMemcpyAsync(item.hostPartial, item.devicePartial, sizeof(int32_t) * kResultInts, cudaMemcpyDeviceToHost,
                      stream) != cudaSuccess ||
      cudaStreamSynchronize(stream) != cudaSuccess) {
    Tier1TraceLine("Internal error");
    return -1;
  }
  *complete = item.hostPartial[2] != 0;
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(item.hostPartial[0])) |
                              (static_cast<uint64_t>(static_cast<uint32_t>(item.hostPartial[1])) << 32));
}

int64_t BisectStepwise(const RateControlItem& item, int64_t header, int64_t budget, cudaStream_t stream,
                       bool* complete) {
  *complete = false;
  tier1::BisectionSearch search;
  search.Start(2.0f * item.largestSlope);
  const long long tolerance = Tolerance(budget);
  while (!search.done) {
    const int64_t total = Tier1GPUEncoder::CalculateCodeblocksSize(item, search.lambda, stream);
    if (total < 0) return total;
    search.Next(total, budget, header, tolerance);
  }
  *complete = search.complete != 0;
  return search.size;
}

int64_t Tier1GPUEncoder::PCRDOptimize(const RateControlItem& item, int cbw, int cbh, int components,
                                      int64_t budget, cudaStream_t stream, bool info) {
  const int64_t header = EstimateHeaderBytes(item.capacity, cbw, cbh, components);
  bool complete = false;
  int64_t size = BisectInOneLaunch(item, header, budget, stream, kDeviceKernelShape, &complete);
  if (size == -2) size = BisectStepwise(item, header, budget, stream, &complete);
  if (complete && info) {
    printf("PCRD: no truncation required. Current size = %0.1lfK < %0.1lfK.\n",
           static_cast<double>(size + header) / 1000.0, static_cast<double>(budget) / 1000.0);
  }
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
