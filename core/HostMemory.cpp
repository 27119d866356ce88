/*
 * Allocates and frees page-locked host memory, returning status codes instead of throwing and
 * clearing CUDA's last error so later launch checks do not see it.
 */
#include "core/CudaHelpers.h"
#include "core/vexaHostMemory.h"

vexaStatus_t vexaHostAllocPinned(void** p, size_t size) {
  if (!p) return VEXA_INVALID_VALUE;
  *p = nullptr;
  if (cudaMallocHost(p, size) != cudaSuccess) {
    *p = nullptr;
    ClearCudaLastError();
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  return VEXA_OK;
}

vexaStatus_t vexaHostFreePinned(void* p) {
  if (!p) return VEXA_OK;
  if (cudaFreeHost(p) != cudaSuccess) {
    ClearCudaLastError();
    return VEXA_INTERNAL_ERROR;
  }
  return VEXA_OK;
}
