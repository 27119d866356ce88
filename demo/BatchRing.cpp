/*
 * Rounds a requested queue length up to a slot count that every thread group divides evenly.
 */
#include "demo/BatchRing.h"

#include <numeric>

int32_t ComputeRingSize(int32_t queue, int32_t thread, int32_t threadR, int32_t threadW) {
  if (thread <= 0 || threadR <= 0 || threadW <= 0) return 0;
  if (thread > kMaxRingSlots || threadR > kMaxRingSlots || threadW > kMaxRingSlots) return 0;
  const int64_t l = std::lcm(std::lcm(int64_t{thread}, int64_t{threadR}), int64_t{threadW});
  const int64_t q = queue < 1 ? 1 : queue;
  // Queue 5 with 2, 3 and 1 threads: l is 6, so (5 + 5) / 6 * 6 = 6 slots.
  const int64_t n = (q + l - 1) / l * l;
  return n > kMaxRingSlots ? 0 : static_cast<int32_t>(n);
}
