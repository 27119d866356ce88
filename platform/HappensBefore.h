// Happens-before edges that ThreadSanitizer cannot see for itself: synchronisation inside code
// it does not instrument (the barriers of libgomp at the fork and join of an OpenMP parallel
// region), or an order the CPU stand-in of the GPU establishes on purpose. `key` is any address
// the two sides agree on: HappensAfter(key) orders the caller after every HappensBefore(key)
// made so far. Outside the ThreadSanitizer build both are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VEXA_TSAN_EDGES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXA_TSAN_EDGES 1
#endif
#endif
#if defined(VEXA_TSAN_EDGES)
#include <sanitizer/tsan_interface.h>
#endif

namespace vexa {

inline __attribute__((always_inline)) void HappensBefore([[maybe_unused]] const void* key) {
#if defined(VEXA_TSAN_EDGES)
  __tsan_release(const_cast<void*>(key));
#endif
}

inline __attribute__((always_inline)) void HappensAfter([[maybe_unused]] const void* key) {
#if defined(VEXA_TSAN_EDGES)
  __tsan_acquire(const_cast<void*>(key));
#endif
}

}  // namespace vexa
