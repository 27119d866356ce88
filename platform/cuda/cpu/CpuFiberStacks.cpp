#include "platform/cuda/cpu/CpuFiberStacks.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102  // Linux 6.13: guard pages as page-table markers
#endif

namespace vexa::cpu {
namespace {

constexpr size_t kSlot = FiberStacks::kGuardSize + FiberStacks::kStackSize;
constexpr size_t kMappingSize = FiberStacks::kMaxThreads * kSlot;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "vexa CPU stand-in: cannot %s the fiber stacks\n", what);
  std::abort();
}

}  // namespace

FiberStacks::FiberStacks() {
  void* p = mmap(nullptr, kMappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) Die("map");
  base_ = static_cast<unsigned char*>(p);
  // Stacks touch a page or two each: huge pages would multiply what they occupy.
  madvise(p, kMappingSize, MADV_NOHUGEPAGE);
}

void FiberStacks::Guard(unsigned int n) {
  // Guard markers leave the mapping whole (one mapping, no split per stack, and no exclusive
  // hold of the process's mapping lock per page); kernels without them get protected pages.
  for (; guarded_ < n && guarded_ < kMaxThreads; ++guarded_) {
    unsigned char* guard = base_ + guarded_ * kSlot;
    if (markers_ && madvise(guard, kGuardSize, MADV_GUARD_INSTALL) == 0) continue;
    markers_ = false;
    if (mprotect(guard, kGuardSize, PROT_NONE) != 0) Die("protect");
  }
}

FiberStacks::~FiberStacks() { munmap(base_, kMappingSize); }

FiberStacks& FiberStacks::OfThisThread() {
  thread_local FiberStacks stacks;
  return stacks;
}

}  // namespace vexa::cpu
