// Fiber stacks of an OS thread: one mapping per thread holding the stacks of the largest block
// CUDA allows (1024 threads), each with a guard page below it, mapped once (when a pool worker
// starts, or at the first fiber block of any other thread) and reused by every block the thread
// runs. Guard pages are installed as the thread's blocks first need their stacks. Internal header.
#pragma once

#include <cstddef>

#include "platform/cuda/cpu/CpuFiberSanitizers.h"

namespace vexa::cpu {

class FiberStacks {
 public:
  static constexpr unsigned int kMaxThreads = 1024;
#if defined(VEXA_CPU_ASAN)
  static constexpr size_t kStackSize = 256 * 1024;
#else
  static constexpr size_t kStackSize = 64 * 1024;
#endif
  static constexpr size_t kGuardSize = 4096;

  // The calling OS thread's stacks, mapped on first use; aborts when they cannot be mapped.
  static FiberStacks& OfThisThread();

  // Lowest usable byte of stack i (< kMaxThreads); its guard page lies just below.
  unsigned char* Low(unsigned int i) const { return base_ + i * (kGuardSize + kStackSize) + kGuardSize; }
  // Makes the first n stacks usable: their guard pages are in place on return.
  void Guard(unsigned int n);

  FiberStacks(const FiberStacks&) = delete;
  FiberStacks& operator=(const FiberStacks&) = delete;
  ~FiberStacks();

 private:
  FiberStacks();
  unsigned char* base_ = nullptr;
  unsigned int guarded_ = 0;
  bool markers_ = true;  // guard markers work on this kernel (else protected pages)
};

}  // namespace vexa::cpu
