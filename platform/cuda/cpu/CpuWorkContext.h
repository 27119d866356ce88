// Where the pool runs a chunk of a launch. Internal header.
//
// Under ThreadSanitizer every OS thread runs its chunks in a context of its own, on a stack of
// its own: the context learns only what the launch publishes (everything the launching side did
// before it) and hands its work only to whoever waits for the launch. So the pool's own
// synchronisation between workers (its lock, its counters) orders no kernel work: blocks of one
// launch on different workers stay unordered, as on a GPU, and a kernel is ordered with the host
// only through the launch and its completion. Chunks on one OS thread follow each other (they
// share its `__shared__` objects). In every other build this is a plain call.
#pragma once

#include <cstdint>

#include "platform/cuda/cpu/CpuFiberSanitizers.h"
#include "platform/cuda/cpu/CpuWorkerPool.h"

namespace vexa::cpu {

// Runs fn(context, first, last) after acquiring `start`, then releases into `done`.
// PrepareWorkContext makes the calling thread's context at once: a new context starts with what
// its creator has seen, so a thread makes it when it starts, before it has seen anything else.
#if defined(VEXA_CPU_TSAN)
void RunInWorkContext(const void* start, const void* done, BlockRangeFn fn, void* context, uint64_t first,
                      uint64_t last);
void PrepareWorkContext();
#else
inline void PrepareWorkContext() {}
inline void RunInWorkContext(const void*, const void*, BlockRangeFn fn, void* context, uint64_t first, uint64_t last) {
  fn(context, first, last);
}
#endif

}  // namespace vexa::cpu
