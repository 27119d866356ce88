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

// The keys of a launch's happens-before edges: `context` is what the pool passes its chunks.
inline const void* PublishedKey(const void* context) { return context; }
inline const void* FinishedKey(const void* context) { return static_cast<const char*>(context) + 1; }

#if defined(VEXA_CPU_TSAN)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreSyncBegin(const char* file, int line);
extern "C" void AnnotateIgnoreSyncEnd(const char* file, int line);

// The launching side of a launch: publishes what it did before (the blocks acquire it), hides the
// pool's own handing over from ThreadSanitizer while it lives, and then acquires the blocks' work.
// Hidden, because the pool's lock and counters would otherwise order the launching thread after
// every earlier launcher and worker, so after other streams' work. (The workers' side of the pool
// stays checked; what the launching side writes there is then not seen by ThreadSanitizer.)
class LaunchEdges {
 public:
  explicit LaunchEdges(const void* context) : context_(context) {
    HappensBefore(PublishedKey(context_));
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);  // reads and writes (one switch)
    AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
  }
  ~LaunchEdges() {
    AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    HappensAfter(FinishedKey(context_));
  }
  LaunchEdges(const LaunchEdges&) = delete;
  LaunchEdges& operator=(const LaunchEdges&) = delete;

 private:
  const void* context_;
};
#endif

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
