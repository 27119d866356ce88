// Poisoning of __shared__ objects at the start of every block (see VEXA_POISON_SHARED in
// vexa_cuda.h and the header comment of CpuKernel.h).
#include <cstring>

#include "platform/cuda/cpu/CpuKernel.h"
#include "platform/cuda/cpu/CpuState.h"

namespace vexa::cpu {

thread_local constinit uint64_t tBlockGeneration __attribute__((tls_model("initial-exec"))) = 0;

// Always, not only while device memory is poisoned: a block's shared objects are a few KiB
// filled once per block, which costs nothing measurable (bench/StandinBench, bench/compare and
// bench/compare_decode on 2K images), and so the program's own runs get the check too.
void PoisonShared(void* object, size_t bytes) {
  std::memset(object, GetSettings().poisonPattern.load(std::memory_order_relaxed), bytes);
}

}  // namespace vexa::cpu
