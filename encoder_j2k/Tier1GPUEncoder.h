// The GPU Tier-1 coder and the rate control that works on its output.
//
// On GPUs Tier-1 runs as two kernels on one stream: context modelling (one thread block per
// code-block, writing a decision stream) and MQ coding (one thread per code-block, writing
// the bitstream, the truncation length of every pass and, with rate control, the
// rate-distortion hull). Where CUDA threads are costly one kernel does both, one thread per
// code-block, with the same results. Rate control then picks one slope threshold per tile.
#pragma once

#include <stdint.h>

#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/Tier1BuffersPool.h"
#include "platform/cuda/vexa_cuda.h"

// The buffers rate control works on for one tile (item) of a group.
struct RateControlItem {
  Codeblock* codeblocks;                    // device, jobCount records
  const CodeblockTruncations* truncations;  // device, jobCount records
  int32_t jobCount;                         // code-blocks of the tile
  int32_t capacity;                         // the slot's code-block capacity per tile
  float largestSlope;                       // host copy of the item's largest hull slope
  int32_t* devicePartial;                   // ceil(capacity / 4) ints
  int32_t* hostPartial;                     // page-locked, same size
};

// The two shapes of the Tier-1 kernels: identical bytes, pass lengths, pass buffers, hull
// and flags for every code-block (only Cooperative writes the decision streams).
enum class Tier1Kernels {
  Cooperative,   // context modelling by a block per code-block, then MQ coding
  PerCodeblock,  // one thread per code-block codes it whole
};

// Threads per block of the one-thread-per-code-block kernel: small blocks spread a tile's
// few hundred code-blocks evenly over every worker of the stand-in, and the launching thread
// hands the launch over after its first block (a code-block takes up to a millisecond).
constexpr int kTier1BlockCoderThreads = 2;

// The MQ coders keep their per-thread state in local memory, which L1 caches: sets the
// preference for one kernel, once per kernel (a function-local static at the launch). A
// refusal costs speed, not results, so its error is not left behind. Returns true.
template <class Kernel>
bool PreferL1ForKernel(Kernel* kernel) {
  if (cudaFuncSetCacheConfig(kernel, cudaFuncCachePreferL1) != cudaSuccess) (void)cudaGetLastError();
  return true;
}

class Tier1GPUEncoder {
 public:
  // The shape the current device kind runs.
  static Tier1Kernels KernelsOfDevice();

  // Launches the Tier-1 kernels of `kernels` (the device's shape by default) for every item of
  // the pool (hostPool is the host mirror of devicePool, which must already be on the
  // device). Launch errors are left for the caller's cudaPeekAtLastError. cbw is 8, 16, 32
  // or 64, cbh likewise.
  static void EncodeCodeblocks(bool reversible, bool rateControl, int cbw, int cbh,
                               const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                               cudaStream_t stream);
  static void EncodeCodeblocks(Tier1Kernels kernels, bool reversible, bool rateControl, int cbw, int cbh,
                               const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                               cudaStream_t stream);
  static void LaunchContextModeling(bool rateControl, bool reversible, int cbw, int cbh,
                                    const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                                    cudaStream_t stream);
  static void LaunchMQCoding(bool rateControl, bool reversible, int cbw, int cbh,
                             const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                             cudaStream_t stream);
  static void LaunchBlockCoding(bool rateControl, bool reversible, int cbw, int cbh,
                                const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                                cudaStream_t stream);

  // Sets every code-block of the item to its truncation at threshold lambda (the longest
  // hull prefix whose slopes all exceed lambda) and returns the sum of their lengths, or -1
  // when a copy or synchronisation failed ("Internal error" traced).
  static int64_t CalculateCodeblocksSize(const RateControlItem& item, float lambda, cudaStream_t stream);

  // PCRD of one tile: chooses the threshold that brings the tile's code-blocks plus the
  // header estimate under the byte budget (budget > 0). Returns the tile's code-block bytes.
  static int64_t PCRDOptimize(const RateControlItem& item, int cbw, int cbh, int components,
                              int64_t budget, cudaStream_t stream, bool info);

  // Header bytes PCRD reserves for a tile of n code-blocks.
  static int64_t EstimateHeaderBytes(int n, int cbw, int cbh, int components);
};

struct EncoderTile;

// Rate control of one tile: nothing unless rateControl is set and the tile's byte budget is
// positive (returns -1 then); otherwise copies the item's largest slope from the device
// (deviceLargestSlope) into item.largestSlope, synchronises the stream and runs PCRD.
int64_t RunPCRD(bool rateControl, const EncoderTile& tile, RateControlItem& item, const float* deviceLargestSlope,
                int cbw, int cbh, int components, cudaStream_t stream, bool info);

// Bytes of MQ output reserved per code-block.
int32_t GetMQBufferSize(bool reversible, int cbw, int cbh, double quality, int bitDepth);
