// What the sanitizers must be told about the stand-in's own stack switches. Internal header;
// everything here compiles to nothing outside the AddressSanitizer and ThreadSanitizer builds.
//
// AddressSanitizer follows a switch onto another stack when it is announced before the jump
// (with the target stack's bounds) and completed after it; a fiber that leaves for good passes
// no fake-stack slot, so that its fake frames are released.
//
// ThreadSanitizer keeps a context per fiber (clock, shadow call stack). Every CUDA thread of a
// block switches to its own context (shared only by fibers 256 apart, see CpuFiberBlock.cpp), and
// these switches synchronise: the fibers of a block take turns on one OS thread and hand over at
// barriers, so the order they run in is an order a GPU may also have. Blocks on different
// workers, and kernels against the host, are ordered only through the launch itself (see
// CpuWorkContext.h).
#pragma once

#include <cstddef>

#include "platform/HappensBefore.h"

// GCC says __SANITIZE_ADDRESS__, clang __has_feature (the fuzzing build).
#if defined(__SANITIZE_ADDRESS__)
#define VEXA_CPU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_CPU_ASAN 1
#endif
#endif
#if defined(VEXA_CPU_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(VEXA_TSAN_EDGES)
#define VEXA_CPU_TSAN 1
#endif

// For the frames that never return (a fiber's entry, which leaves by a final switch): without
// instrumentation they leave no poisoned redzones behind on the stack and no unmatched entry on
// ThreadSanitizer's shadow call stack.
#define VEXA_CPU_NO_SANITIZE_FRAME __attribute__((no_sanitize_address, no_sanitize_thread))

// Always inlined: a call that switched ThreadSanitizer's context would return in the other one.
#define VEXA_CPU_SANITIZER_INLINE inline __attribute__((always_inline))

namespace vexa::cpu::sanitizer {

// Announces a switch onto the stack [bottom, bottom + size) to AddressSanitizer; `fakeStack`
// receives the leaving side's fake stack, or is nullptr when the leaving fiber ends.
VEXA_CPU_SANITIZER_INLINE void StartSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                        [[maybe_unused]] size_t size) {
#if defined(VEXA_CPU_ASAN)
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

// Completes a switch on the arriving side; reports the stack that was left.
VEXA_CPU_SANITIZER_INLINE void FinishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottomOld,
                         [[maybe_unused]] size_t* sizeOld) {
#if defined(VEXA_CPU_ASAN)
  __sanitizer_finish_switch_fiber(fakeStack, bottomOld, sizeOld);
#endif
}

// ThreadSanitizer contexts: null outside that build.
VEXA_CPU_SANITIZER_INLINE void* CurrentContext() {
#if defined(VEXA_CPU_TSAN)
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}
VEXA_CPU_SANITIZER_INLINE void* CreateContext() {
#if defined(VEXA_CPU_TSAN)
  return __tsan_create_fiber(0);
#else
  return nullptr;
#endif
}
VEXA_CPU_SANITIZER_INLINE void DestroyContext([[maybe_unused]] void* context) {
#if defined(VEXA_CPU_TSAN)
  if (context) __tsan_destroy_fiber(context);
#endif
}
// Called right before the jump: from here on ThreadSanitizer attributes accesses to `context`.
// A synchronising switch orders what the leaving side did before what the arriving side does.
VEXA_CPU_SANITIZER_INLINE void SwitchContext([[maybe_unused]] void* context, [[maybe_unused]] bool synchronise) {
#if defined(VEXA_CPU_TSAN)
  __tsan_switch_to_fiber(context, synchronise ? 0 : __tsan_switch_to_fiber_no_sync);
#endif
}
}  // namespace vexa::cpu::sanitizer
