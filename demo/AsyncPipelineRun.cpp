/*
 * Bounds the ring size before a pipeline run and settles its status afterwards.
 */
#include "demo/AsyncPipelineRun.h"

#include <cstdio>

#include "demo/BatchRing.h"
#include "demo/PoolAllocators.h"

int32_t PipelineRingSize(const BaseOptions& options, int32_t b) {
  const int32_t n = ComputeRingSize(options.queueSize, options.threads, options.readerThreads, options.writerThreads);
  // The limit applies to n x b, so larger batches lower the largest ring accepted: at b = 64, n
  // may reach kMaxRingSlots, at b = 128 only half of that.
  if (n != 0 && int64_t{n} * b <= kMaxRingSlots * int64_t{64}) return n;
  std::fprintf(stderr, "ERROR: -queue %d with -b %d and %d/%d/%d threads needs too many buffers\n", options.queueSize, b,
               options.threads, options.readerThreads, options.writerThreads);
  return 0;
}

vexaStatus_t FinishPipelineRun(vexaStatus_t status, const PipelineState& state) {
  if (!PoolAt(CollectionPools(), 0).Empty()) CollectionPools()[0].Release();
  if (status != VEXA_OK || state.Skipped() == 0) return status;
  std::fprintf(stderr, "ERROR: %d images were skipped\n", state.Skipped());
  return state.FirstSkip();
}
