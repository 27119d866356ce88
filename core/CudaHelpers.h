// Turning failed CUDA calls into vexaExceptions, and the per-thread default stream helpers.
#pragma once

#include <cstddef>

#include "core/vexaException.h"
#include "platform/cuda/vexa_cuda.h"

// After a kernel launch: reads (and clears) the launch error. On an error writes
// WriteCudaStatus(name, error) to the core trace and throws
// vexaException(VEXA_INTERNAL_ERROR, "CudaHelpers", 23, error, name).
void CheckCudaError(const char* name);

// Throws vexaException(status, file, line, error, functionName) when `error` is not cudaSuccess,
// clearing CUDA's last error first so that a later launch check does not blame this call.
inline void ThrowOnCudaError(cudaError_t error, vexaStatus_t status, const char* file, int line,
                             const char* functionName) {
  if (error != cudaSuccess) {
    (void)cudaGetLastError();
    throw vexaException(status, file, line, static_cast<int>(error), functionName);
  }
}

// Clears CUDA's last error after a failure the caller handles itself.
inline void ClearCudaLastError() noexcept { (void)cudaGetLastError(); }

// cudaMemcpy2DAsync on the per-thread default stream; returns before the copy completes.
// Failure: vexaException(VEXA_EXECUTION_FAILURE, "MemSpace", 327, error, "cudaMemcpy2DAsync").
void CopyMemory2DAsync(void* dst, size_t dstPitch, const void* src, size_t srcPitch, size_t widthBytes,
                       size_t height, cudaMemcpyKind kind);

// Waits for the calling thread's per-thread default stream. Failure:
// vexaException(VEXA_EXECUTION_FAILURE, "StreamGlobal", 25, error, "cudaStreamSynchronize").
void SynchronizeGlobalStream();
