// CUDA's device intrinsics and math overloads for the CPU build, with CUDA's exact semantics
// (for instance __clz(0) == 32; float-to-integer conversions saturate and map NaN to 0).
// The standard single-precision functions (fmaf, floorf, rintf, truncf, fminf, ...) come from
// <math.h> as they do in CUDA; kernels are compiled with -ffp-contract=off, so a*b+c is two
// roundings and only an explicit fmaf fuses.
#pragma once

#include <math.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>

// ---- Bits --------------------------------------------------------------------------------------
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x)); }
// The builtin is undefined for zero, hence the test before it. The cast keeps the bit pattern, so
// a negative value gives 0 and 1 gives 63.
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
// Positions count from 1 and zero gives 0, so 8 gives 4; the builtin defines the zero case itself
// and needs no test.
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
// Swaps neighbouring bits, then pairs, then nibbles, which reverses the bits within each byte; the
// byte swap then reverses the bytes. For x = 1 the steps give 2, 8, 0x80 and finally 0x80000000.
inline unsigned int __brev(unsigned int x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(x);
}
// The two halves are reversed separately and change places: the low word, reversed, becomes the
// high one, so 1 gives 1 << 63.
inline unsigned long long __brevll(unsigned long long x) {
  return (static_cast<unsigned long long>(__brev(static_cast<unsigned int>(x))) << 32) |
         __brev(static_cast<unsigned int>(x >> 32));
}
// Byte i of the result is byte (s >> 4i) & 7 of the eight bytes {y:x}.
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
  unsigned long long bytes = (static_cast<unsigned long long>(y) << 32) | x;
  unsigned int r = 0;
  // Selectors 0-3 pick from x and 4-7 from y; the top bit of a selector nibble is masked off. With
  // x = 0x33221100 and s = 0x0123 the result is 0x00112233.
  for (int i = 0; i < 4; ++i) r |= static_cast<unsigned int>((bytes >> (((s >> (4 * i)) & 7u) * 8)) & 0xFFu) << (8 * i);
  return r;
}
// The upper word of {hi:lo} shifted left, with the shift taken modulo 32. Working in 64 bits makes
// shift 0 return hi without a special case. hi = 1, lo = 0x80000000, shift = 1 gives 3.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
  unsigned long long v = (static_cast<unsigned long long>(hi) << 32) | lo;
  return static_cast<unsigned int>((v << (shift & 31u)) >> 32);
}
// The lower word of {hi:lo} shifted right, again modulo 32, so a shift of 32 returns lo. hi = 1,
// lo = 0x80000000, shift = 1 gives 0xC0000000.
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
  unsigned long long v = (static_cast<unsigned long long>(hi) << 32) | lo;
  return static_cast<unsigned int>(v >> (shift & 31u));
}
// One operand is widened before the multiplication, or the high half would be lost. The shift
// keeps the sign: -1 times 1 gives -1, not 0.
inline int __mulhi(int a, int b) { return static_cast<int>((static_cast<long long>(a) * b) >> 32); }
inline unsigned int __umulhi(unsigned int a, unsigned int b) {
  return static_cast<unsigned int>((static_cast<unsigned long long>(a) * b) >> 32);
}
inline unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(a) * b) >> 64);
}
inline int __mul24(int a, int b) {
  // The shift pair sign-extends bit 23, so 0x00FFFFFF counts as -1. The product is formed unsigned
  // because it may exceed 32 bits, where signed overflow would be undefined; its low 32 bits are
  // kept.
  return static_cast<int>(static_cast<unsigned int>((a << 8) >> 8) * static_cast<unsigned int>((b << 8) >> 8));
}
inline unsigned int __umul24(unsigned int a, unsigned int b) { return (a & 0xFFFFFFu) * (b & 0xFFFFFFu); }

// ---- Reinterpretation --------------------------------------------------------------------------
inline float __int_as_float(int x) { float f; std::memcpy(&f, &x, 4); return f; }
inline int __float_as_int(float f) { int x; std::memcpy(&x, &f, 4); return x; }
inline float __uint_as_float(unsigned int x) { float f; std::memcpy(&f, &x, 4); return f; }
inline unsigned int __float_as_uint(float f) { unsigned int x; std::memcpy(&x, &f, 4); return x; }
inline double __longlong_as_double(long long x) { double d; std::memcpy(&d, &x, 8); return d; }
inline long long __double_as_longlong(double d) { long long x; std::memcpy(&x, &d, 8); return x; }

// ---- Conversions (saturating, NaN -> 0) ---------------------------------------------------------
namespace vexa::cpu::detail {
// `r` is already rounded to an integral value (or NaN / infinite).
inline int SaturateToInt(float r) {
  // NaN is tested first: it fails both range comparisons below and would reach the cast, which is
  // undefined for it.
  if (r != r) return 0;
  // The bound is 2^31 because a float cannot hold 2147483647; the next float below it is
  // 2147483520, which the cast can take.
  if (r >= 2147483648.0f) return 2147483647;
  if (r <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(r);
}
inline unsigned int SaturateToUint(float r) {
  // Negative values end here too, since casting one to unsigned is undefined once it is -1 or
  // less.
  if (r != r || r <= 0.0f) return 0u;
  if (r >= 4294967296.0f) return 4294967295u;
  return static_cast<unsigned int>(r);
}
inline int SaturateToInt(double r) {
  if (r != r) return 0;
  if (r >= 2147483648.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}
}  // namespace vexa::cpu::detail

inline int __float2int_rz(float x) { return ::vexa::cpu::detail::SaturateToInt(truncf(x)); }
// nearbyintf follows the current rounding mode; in the default one ties go to even, so 2.5 gives 2
// and 3.5 gives 4.
inline int __float2int_rn(float x) { return ::vexa::cpu::detail::SaturateToInt(nearbyintf(x)); }
inline int __float2int_rd(float x) { return ::vexa::cpu::detail::SaturateToInt(floorf(x)); }
inline int __float2int_ru(float x) { return ::vexa::cpu::detail::SaturateToInt(ceilf(x)); }
inline unsigned int __float2uint_rz(float x) { return ::vexa::cpu::detail::SaturateToUint(truncf(x)); }
inline unsigned int __float2uint_rn(float x) { return ::vexa::cpu::detail::SaturateToUint(nearbyintf(x)); }
inline unsigned int __float2uint_rd(float x) { return ::vexa::cpu::detail::SaturateToUint(floorf(x)); }
inline unsigned int __float2uint_ru(float x) { return ::vexa::cpu::detail::SaturateToUint(ceilf(x)); }
inline int __double2int_rz(double x) { return ::vexa::cpu::detail::SaturateToInt(trunc(x)); }
inline int __double2int_rn(double x) { return ::vexa::cpu::detail::SaturateToInt(nearbyint(x)); }
// Integers beyond 2^24 may not fit a float exactly: 16777217 becomes 16777216 in the default
// rounding mode.
inline float __int2float_rn(int x) { return static_cast<float>(x); }
inline float __uint2float_rn(unsigned int x) { return static_cast<float>(x); }

// ---- Single-precision arithmetic ----------------------------------------------------------------
inline float __fdividef(float a, float b) { return a / b; }
inline float __fdiv_rn(float a, float b) { return a / b; }
inline float __fmul_rn(float a, float b) { return a * b; }
inline float __fadd_rn(float a, float b) { return a + b; }
inline float __fsub_rn(float a, float b) { return a - b; }
inline float __fmaf_rn(float a, float b, float c) { return fmaf(a, b, c); }
inline float __frcp_rn(float a) { return 1.0f / a; }
inline float __fsqrt_rn(float a) { return sqrtf(a); }
// The outer comparison must be the one that fails for NaN; testing x <= 0 first instead would let
// NaN through to 1.
inline float __saturatef(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }  // NaN -> 0
inline float __expf(float x) { return expf(x); }
inline float __logf(float x) { return logf(x); }
inline float __log2f(float x) { return log2f(x); }
inline float __powf(float a, float b) { return powf(a, b); }

// ---- min / max as device code overloads them ---------------------------------------------------
inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
// Mixed signs compare as unsigned, so min(-1, 5u) is 5 and the matching max is 4294967295. Without
// these overloads a mixed call would be ambiguous.
inline unsigned int min(int a, unsigned int b) { return min(static_cast<unsigned int>(a), b); }
inline unsigned int max(int a, unsigned int b) { return max(static_cast<unsigned int>(a), b); }
inline unsigned int min(unsigned int a, int b) { return min(a, static_cast<unsigned int>(b)); }
inline unsigned int max(unsigned int a, int b) { return max(a, static_cast<unsigned int>(b)); }
// long is a type of its own even where it is as wide as long long, so it needs its own pair to
// avoid ambiguous calls.
inline long min(long a, long b) { return a < b ? a : b; }
inline long max(long a, long b) { return a > b ? a : b; }
inline unsigned long min(unsigned long a, unsigned long b) { return a < b ? a : b; }
inline unsigned long max(unsigned long a, unsigned long b) { return a > b ? a : b; }
inline long long min(long long a, long long b) { return a < b ? a : b; }
inline long long max(long long a, long long b) { return a > b ? a : b; }
inline unsigned long long min(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
inline unsigned long long max(unsigned long long a, unsigned long long b) { return a > b ? a : b; }
// If one operand is NaN the other is returned, which a plain a < b ? a : b would not do for a NaN
// in b.
inline float min(float a, float b) { return fminf(a, b); }
inline float max(float a, float b) { return fmaxf(a, b); }
inline double min(double a, double b) { return fmin(a, b); }
inline double max(double a, double b) { return fmax(a, b); }
inline double min(float a, double b) { return fmin(a, b); }
inline double max(float a, double b) { return fmax(a, b); }
inline double min(double a, float b) { return fmin(a, b); }
inline double max(double a, float b) { return fmax(a, b); }

// ---- Loads and traps ---------------------------------------------------------------------------
template <class T>
inline T __ldg(const T* p) {
  return *p;
}
// Ends the whole process, not just the calling CUDA thread.
[[noreturn]] inline void __trap() { abort(); }
