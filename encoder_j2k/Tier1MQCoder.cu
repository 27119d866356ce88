// MQ coding of the decision streams (ITU-T T.800 Annex C), one thread per code-block, with
// the truncation length of every coding pass and, in the rate-control instance, the lower
// convex hull of the code-block's rate-distortion curve (Tier1MQEncoder.h).
#include <stdint.h>

#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/Tier1DecisionStream.h"
#include "encoder_j2k/Tier1MQEncoder.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {

template <bool RATE_CONTROL>
__global__ void kernel_EncodeSortedContexts(int reversible, int cbw, int cbh, const Tier1BuffersPool* pool,
                                            int bitplaneBound) {
  (void)reversible;
  const int item = blockIdx.z;
  const int job = blockIdx.x * 128 + threadIdx.x;
  if (job >= pool->jobCount[item]) return;

  const int bound = max(bitplaneBound, 1);
  const size_t streamCapacity = static_cast<size_t>(bound + 1) * (static_cast<size_t>(cbw) * cbh + 16);
  const uint8_t* stream = pool->contexts[item] + static_cast<size_t>(job) * streamCapacity;
  const int mqSize = pool->mqBufferSize[item];
  uint8_t* out = pool->mqBuffers[item] + static_cast<size_t>(job) * mqSize;
  CodeblockTruncations* tr = pool->truncations[item] + job;
  Codeblock* cb = pool->codeblocks[item] + job;

  uint8_t states[kContextCount];
  for (int i = 0; i < kContextCount; ++i) states[i] = 0;
  states[0] = 4;
  states[kLabelRunLength] = 3;
  states[kLabelUniform] = 46;

  MQEncoder mq;
  mq.Init(out, mqSize);
  int ends = 0;
  // One decision; false once the stream (or the coder's room) has ended.
  auto decide = [&](uint32_t d) -> bool {
    if (d == kBlockEnd) return false;
    if (d == kPassEnd) {
      if (ends >= kMaxCodingPasses) return false;
      ++ends;
      RecordPassEnd(tr, mq, ends);
      return true;
    }
    const uint32_t label = d & 0x7F;
    if (label >= kContextCount) return true;  // not produced by the context kernel
    mq.Encode(states[label], d >> 7, MQ_table);
    return !mq.cut;
  };
  // The stream's capacity is a multiple of 16 bytes and 16-byte aligned: read it in
  // 16-byte units (bytes in memory order, little-endian words).
  const uint4* units = reinterpret_cast<const uint4*>(stream);
  bool more = true;
  for (size_t u = 0; more && u < streamCapacity / 16; ++u) {
    const uint4 v = units[u];
    const uint32_t words[4] = {v.x, v.y, v.z, v.w};
    for (int w = 0; more && w < 4; ++w) {
      for (int k = 0; more && k < 4; ++k) more = decide((words[w] >> (8 * k)) & 0xFFu);
    }
  }
  FinishCodeblock<RATE_CONTROL>(pool, item, job, bound, mq, ends, cb->flags);
}

}  // namespace tier1

void Tier1GPUEncoder::LaunchMQCoding(bool rateControl, bool reversible, int cbw, int cbh,
                                     const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                                     cudaStream_t stream) {
  const int jobs = hostPool.largestJobCount;
  if (jobs <= 0 || hostPool.itemCount <= 0) return;
  const dim3 grid((jobs + 127) / 128, 1, hostPool.itemCount);
  const dim3 block(128);
  const int rev = reversible ? 1 : 0;
  static const bool preferL1 = PreferL1ForKernel(tier1::kernel_EncodeSortedContexts<true>) && PreferL1ForKernel(tier1::kernel_EncodeSortedContexts<false>);
  (void)preferL1;
  if (rateControl) {
    VEXA_LAUNCH_FLAT(tier1::kernel_EncodeSortedContexts<true>, grid, block, stream)(
        rev, cbw, cbh, devicePool, hostPool.bitplaneBound);
  } else {
    VEXA_LAUNCH_FLAT(tier1::kernel_EncodeSortedContexts<false>, grid, block, stream)(
        rev, cbw, cbh, devicePool, hostPool.bitplaneBound);
  }
}
