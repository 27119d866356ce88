// Poisoning of __shared__ objects at the start of every block (see VEXA_POISON_SHARED in
// vexa_cuda.h and the header comment of CpuKernel.h).
#include <cstring>

#include "platform/cuda/cpu/CpuKernel.h"
#include "platform/cuda/cpu/CpuState.h"

namespace vexa::cpu {

thread_local constinit uint64_t tBlockGeneration __attribute__((tls_model("initial-exec"))) = 0;

void PoisonShared(void* object, size_t bytes) {
  const Settings& s = GetSettings();
  if (s.poison.load(std::memory_order_relaxed)) std::memset(object, s.poisonPattern.load(std::memory_order_relaxed), bytes);
}

}  // namespace vexa::cpu
