// Linked into every test program of the CPU build: fresh device memory holds a pattern, not the
// host allocator's zeros, so that a kernel or copy that reads memory nobody wrote shows.
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {
const bool kPoisoned = (vexa::cpu::test::SetPoisonDeviceMemoryByDefault(true), true);
}  // namespace
