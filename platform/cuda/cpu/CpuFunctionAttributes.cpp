// Per-kernel attributes set through the runtime (the cache preference): validated as CUDA
// validates them; the CPU has no L1 split to configure.
#include "platform/cuda/cpu/CpuState.h"

namespace vexa::cpu {

cudaError_t FuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!func) return Fail(cudaErrorInvalidDeviceFunction);
  if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual) return Fail(cudaErrorInvalidValue);
  return cudaSuccess;
}

}  // namespace vexa::cpu
