// CUDA's device atomics for the CPU build: relaxed read-modify-write operations on plain memory
// (global or __shared__), each returning the old value, as CUDA defines them. Blocks run on
// different OS threads, so these are real atomics.
#pragma once

#include <cstring>

namespace vexa::cpu::detail {
// Supplies CUDA's atomic functions on top of the compiler's __atomic builtins. Integer add,
// subtract, exchange and bit operations map straight to a builtin, while minimum, maximum and the
// wrapping counters go through a compare-and-swap loop. Floating-point operations run the same
// kind of loop on an integer view of the value. Relaxed order makes each update atomic but orders
// no other memory access, so code that publishes data through an atomic also needs the fences at
// the end.
template <class T>
inline T AtomicLoad(T* p) {
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}
// On failure the builtin stores the value it found into expected, which the loops use to retry and
// atomicCAS uses as its result. The strong form (weak = false) matters: a spurious failure would
// leave atomicCAS returning compare, which reads as success.
template <class T>
inline bool AtomicCas(T* p, T& expected, T desired) {
  return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}
// Read-modify-write through a CAS loop, for operations the compiler has no builtin for.
template <class T, class F>
inline T AtomicUpdate(T* p, F f) {
  T old = AtomicLoad(p);
  // The body is empty because a failed swap has already refreshed old. f may run several times, so
  // it must have no side effects. Example for a maximum with 7: old is 5, another thread stores 9,
  // the swap fails, old becomes 9, and f(9) = 9 is stored and returned.
  while (!AtomicCas(p, old, f(old))) {
  }
  return old;
}
// Compares bit patterns, not floating-point values, so a NaN in memory still matches itself and
// the loop can end.
template <class T, class U, class F>
inline T AtomicUpdateBits(T* p, F f) {
  static_assert(sizeof(T) == sizeof(U));
  U* bits = reinterpret_cast<U*>(p);
  U old = AtomicLoad(bits);
  for (;;) {
    T value;
    std::memcpy(&value, &old, sizeof(T));
    T next = f(value);
    U nextBits;
    std::memcpy(&nextBits, &next, sizeof(T));
    if (AtomicCas(bits, old, nextBits)) return value;
  }
}
}  // namespace vexa::cpu::detail

// The functions take their CUDA names at global scope, hence the full ::vexa qualification. In
// atomicCAS, compare is a local copy that ends up holding the old value either way: with 4 in
// memory, compare 3 and v 8, memory stays 4 and 4 is returned.
#define VEXA_CPU_ATOMIC_INT(T)                                                                         \
  inline T atomicAdd(T* a, T v) { return __atomic_fetch_add(a, v, __ATOMIC_RELAXED); }                \
  inline T atomicSub(T* a, T v) { return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED); }                \
  inline T atomicExch(T* a, T v) { return __atomic_exchange_n(a, v, __ATOMIC_RELAXED); }              \
  inline T atomicAnd(T* a, T v) { return __atomic_fetch_and(a, v, __ATOMIC_RELAXED); }                \
  inline T atomicOr(T* a, T v) { return __atomic_fetch_or(a, v, __ATOMIC_RELAXED); }                  \
  inline T atomicXor(T* a, T v) { return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED); }                \
  inline T atomicMin(T* a, T v) {                                                                     \
    return ::vexa::cpu::detail::AtomicUpdate(a, [v](T o) { return v < o ? v : o; });                  \
  }                                                                                                   \
  inline T atomicMax(T* a, T v) {                                                                     \
    return ::vexa::cpu::detail::AtomicUpdate(a, [v](T o) { return v > o ? v : o; });                  \
  }                                                                                                   \
  inline T atomicCAS(T* a, T compare, T v) {                                                          \
    ::vexa::cpu::detail::AtomicCas(a, compare, v);                                                    \
    return compare;                                                                                   \
  }
VEXA_CPU_ATOMIC_INT(int)
VEXA_CPU_ATOMIC_INT(unsigned int)
VEXA_CPU_ATOMIC_INT(unsigned long long)
#undef VEXA_CPU_ATOMIC_INT

inline long long atomicMin(long long* a, long long v) {
  return ::vexa::cpu::detail::AtomicUpdate(a, [v](long long o) { return v < o ? v : o; });
}
inline long long atomicMax(long long* a, long long v) {
  return ::vexa::cpu::detail::AtomicUpdate(a, [v](long long o) { return v > o ? v : o; });
}
inline unsigned short atomicCAS(unsigned short* a, unsigned short compare, unsigned short v) {
  ::vexa::cpu::detail::AtomicCas(a, compare, v);
  return compare;
}

// ((old >= limit) ? 0 : old + 1) and (((old == 0) || (old > limit)) ? limit : old - 1), as CUDA.
inline unsigned int atomicInc(unsigned int* a, unsigned int limit) {
  // With limit 3 the counter runs 0, 1, 2, 3, 0, which is limit + 1 distinct values.
  return ::vexa::cpu::detail::AtomicUpdate(a, [limit](unsigned int o) { return o >= limit ? 0u : o + 1u; });
}
inline unsigned int atomicDec(unsigned int* a, unsigned int limit) {
  // With limit 3 the counter runs 3, 2, 1, 0, 3; a stored 7 is above the limit and also becomes 3.
  return ::vexa::cpu::detail::AtomicUpdate(
      a, [limit](unsigned int o) { return (o == 0u || o > limit) ? limit : o - 1u; });
}

// Rounding depends on the order in which threads add, so the low bits of a sum can differ between
// runs.
inline float atomicAdd(float* a, float v) {
  return ::vexa::cpu::detail::AtomicUpdateBits<float, unsigned int>(a, [v](float o) { return o + v; });
}
inline double atomicAdd(double* a, double v) {
  return ::vexa::cpu::detail::AtomicUpdateBits<double, unsigned long long>(a, [v](double o) { return o + v; });
}
inline float atomicExch(float* a, float v) {
  return ::vexa::cpu::detail::AtomicUpdateBits<float, unsigned int>(a, [v](float) { return v; });
}

// Memory fences: CUDA's fences order this thread's accesses as seen by others.
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// Restrains only the compiler and orders nothing between OS threads, so it serves threads of a
// block that share one OS thread.
inline void __threadfence_block() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_system() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
