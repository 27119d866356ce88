// The persistent worker pool that runs the blocks of every launch. Internal header.
//
// The launching thread starts on the blocks itself; a launch that is still running after a few
// microseconds, with more left than a hand-off costs at its pace so far, publishes the rest as a
// job with an atomic next-block counter. Worker threads map their fiber stacks when they start. Idle workers take
// chunks of blocks from the published jobs in turn, and the launching thread takes chunks of its
// own job too, so every launch progresses even when all workers are busy with other launches.
// Run() returns when all blocks of its own job are done. One OS thread runs one block at a time.
// Under ThreadSanitizer three workers run every chunk, each in its work context
// (CpuWorkContext.h), and launching threads run none.
#pragma once

#include <cstdint>

namespace vexa::cpu {

using BlockRangeFn = void (*)(void* context, uint64_t first, uint64_t last);

class WorkerPool {
 public:
  static WorkerPool& Instance();
  // Runs fn(context, first, last) over disjoint ranges covering [0, blocks), on the pool and on
  // the calling thread; returns when all are done. `context` must outlive the call only.
  void Run(uint64_t blocks, BlockRangeFn fn, void* context);
  unsigned int Workers() const;

  struct Impl;

 private:
  WorkerPool();
  Impl* impl_;
};

}  // namespace vexa::cpu
