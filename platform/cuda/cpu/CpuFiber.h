// The fibers of a block and the switch back to their scheduler, shared by the scheduler
// (CpuFiberBlock.cpp) and the barriers, which are inline so that a kernel parks at a barrier
// with no call to return from: a return right after a stack switch is always mispredicted.
// Internal to the stand-in; kernels reach it only through the barrier functions.
#pragma once

#include <boost/context/detail/fcontext.hpp>
#include <cstddef>
#include <cstdint>

#include "platform/cuda/cpu/CpuFiberSanitizers.h"
#include "platform/cuda/cpu/CpuKernelCoords.h"

namespace vexa::cpu {

struct LaunchState;

enum class FiberState : uint8_t { Runnable, AtBlockBarrier, AtWarpBarrier, Exited };
enum class WarpOp : uint8_t { Sync, Ballot, Shuffle };

// One cache line of what every switch touches, then what only warp operations use.
struct alignas(64) Fiber {
  KernelCoords coords;
  void* context = nullptr;  // saved fcontext while parked
  unsigned int index = 0;   // linear thread index in the block
  FiberState state = FiberState::Runnable;
  WarpOp warpOp = WarpOp::Sync;
  int predicate = 0;
  unsigned int warpMask = 0;
  int srcLane = 0;
  uint64_t bits = 0;    // offered by a warp operation
  uint64_t result = 0;  // its outcome, set at release
  unsigned char* stackLow = nullptr;
  unsigned char* stackTop = nullptr;
  void* fakeStack = nullptr;  // AddressSanitizer bookkeeping
  void* tsanContext = nullptr;  // ThreadSanitizer's context for this fiber
};

// Where a thread waits at the block barrier: every thread of the block must wait at the same one.
struct BarrierSite {
  const char* file;
  unsigned int line, column;
  bool operator==(const BarrierSite&) const = default;
};

struct BlockRun {
  const LaunchState* launch = nullptr;
  BarrierSite barrierSite{};  // of the threads waiting at the block barrier
  Fiber* fibers = nullptr;
  unsigned int count = 0;
  unsigned int live = 0;
  unsigned int atBlock = 0;
  unsigned int atWarp = 0;
  unsigned int predicates = 0;    // non-zero predicates of the fibers waiting at the block barrier
  unsigned int releasedTrue = 0;  // of the last released block barrier
  unsigned int releasedLive = 0;
  // The pass in progress: fibers in `order`; `pos` is the running one's place in it.
  const unsigned int* order = nullptr;
  unsigned int pos = 0;
  bool resumeAll = true;  // all live fibers run in this pass (else only the Runnable ones)
  void* scheduler = nullptr;  // where the last fiber of a pass jumps to
  const void* schedulerStack = nullptr;
  size_t schedulerStackSize = 0;
  void* schedulerTsanContext = nullptr;
};

extern thread_local constinit BlockRun* tBlockRun __attribute__((tls_model("initial-exec")));
extern thread_local constinit const LaunchState* tFlatLaunch __attribute__((tls_model("initial-exec")));

[[noreturn]] void AbortKernel(const LaunchState* launch, const char* message);
[[noreturn]] void AbortOutsideFiber(const char* what);
[[noreturn]] void AbortBarrierMismatch(const BarrierSite& waiting, const BarrierSite& arriving);

// The calling CUDA thread's fiber; aborts with a message naming `what` outside a fiber launch.
inline Fiber* CurrentFiber(const char* what) {
  if (!tBlockRun) [[unlikely]]
    AbortOutsideFiber(what);
  return reinterpret_cast<Fiber*>(reinterpret_cast<unsigned char*>(tCoords) - offsetof(Fiber, coords));
}

// Whoever jumps passes the fiber it leaves (nullptr: the scheduler) so that the arriving side
// can store the context the jump saved.
inline void AdoptContext(BlockRun* run, boost::context::detail::transfer_t from) {
  if (from.data)
    static_cast<Fiber*>(from.data)->context = from.fctx;
  else
    run->scheduler = from.fctx;
}

// Advances the pass to the next fiber that runs in it; nullptr at the end of the pass.
inline Fiber* NextInPass(BlockRun* run) {
  const unsigned int n = run->count;
  for (unsigned int pos = run->pos + 1; pos < n; ++pos) {
    Fiber* g = run->fibers + run->order[pos];
    if (run->resumeAll ? g->state != FiberState::Exited : g->state == FiberState::Runnable) {
      run->pos = pos;
      // Fetched ahead (a block's fibers do not fit in the L1 cache together): the record two
      // places on, and the saved stack top of the next one (its record was fetched before).
      if (pos + 2 < n) __builtin_prefetch(run->fibers + run->order[pos + 2]);
      if (pos + 1 < n) {
        const char* sp = static_cast<const char*>(run->fibers[run->order[pos + 1]].context);
        __builtin_prefetch(sp);
        __builtin_prefetch(sp + 64);
      }
      return g;
    }
  }
  run->pos = n;
  return nullptr;
}

// Announces the switch from the calling fiber to `next` (nullptr: the scheduler) to the
// sanitizers and returns the context to jump to; `leaving` is nullptr for a fiber that ends.
// Inlined into the function that jumps (see VEXA_CPU_SANITIZER_INLINE).
VEXA_CPU_SANITIZER_INLINE void* PrepareSwitch(BlockRun* run, Fiber* next, void** leaving) {
  if (!next) {
    sanitizer::StartSwitch(leaving, run->schedulerStack, run->schedulerStackSize);
    sanitizer::SwitchContext(run->schedulerTsanContext, true);
    return run->scheduler;
  }
  tCoords = &next->coords;
  sanitizer::StartSwitch(leaving, next->stackLow, static_cast<size_t>(next->stackTop - next->stackLow));
  sanitizer::SwitchContext(next->tsanContext, true);
  return next->context;
}

// Completes a switch on the arriving fiber's side.
inline void FinishSwitch(BlockRun* run, [[maybe_unused]] void* fakeStack, boost::context::detail::transfer_t from) {
#if defined(VEXA_CPU_ASAN)
  const void* bottom = nullptr;
  size_t size = 0;
  sanitizer::FinishSwitch(fakeStack, &bottom, &size);
  if (!from.data) {  // the scheduler's stack, known to AddressSanitizer as the thread's own
    run->schedulerStack = bottom;
    run->schedulerStackSize = size;
  }
#endif
  AdoptContext(run, from);
}

// Leaves the calling fiber (after it has set its state): switches straight to the next fiber of
// the pass, or to the scheduler after the last one. Returns when the fiber is resumed.
inline void SwitchFromFiber(Fiber* fiber, BlockRun* run) {
  void* target = PrepareSwitch(run, NextInPass(run), &fiber->fakeStack);
  boost::context::detail::transfer_t from = boost::context::detail::jump_fcontext(target, fiber);
  FinishSwitch(tBlockRun, fiber->fakeStack, from);
}

// Parks the calling fiber after it has set its state; returns when it is released.
inline void Park(Fiber* fiber) { SwitchFromFiber(fiber, tBlockRun); }

// Waits at the block barrier; returns how many live threads offered a non-zero predicate and
// (through `live`) how many live threads took part.
__attribute__((always_inline)) inline unsigned int BlockBarrier(const char* what, int predicate, unsigned int* live,
                                                                const BarrierSite& site) {
  Fiber* f = CurrentFiber(what);
  BlockRun* run = tBlockRun;
  if (run->atBlock == 0) {
    run->barrierSite = site;
  } else if (!(run->barrierSite == site)) [[unlikely]] {
    AbortBarrierMismatch(run->barrierSite, site);
  }
  f->state = FiberState::AtBlockBarrier;
  ++run->atBlock;
  run->predicates += predicate != 0;
  Park(f);
  // Read at once: no other fiber of the block runs before this one parks again.
  if (live) *live = run->releasedLive;
  return run->releasedTrue;
}

}  // namespace vexa::cpu
