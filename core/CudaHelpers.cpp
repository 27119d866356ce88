/*
 * Reports failed CUDA calls as exceptions and wraps the asynchronous 2D copy and the wait on the
 * calling thread's default stream.
 */
#include "core/CudaHelpers.h"

#include "core/TraceContext.h"

void CheckCudaError(const char* name) {
  cudaError_t e = cudaGetLastError();
  if (e == cudaSuccess) return;
  // The trace line is written before the throw; a null name becomes empty text here but is passed
  // on unchanged to the exception.
  GetCoreTraceContext().WriteCudaStatus(name ? name : "", static_cast<int>(e));
  throw vexaException(VEXA_INTERNAL_ERROR, "CudaHelpers", 23, static_cast<int>(e), name);
}

void CopyMemory2DAsync(void* dst, size_t dstPitch, const void* src, size_t srcPitch, size_t widthBytes,
                       size_t height, cudaMemcpyKind kind) {
  cudaError_t e = cudaMemcpy2DAsync(dst, dstPitch, src, srcPitch, widthBytes, height, kind, cudaStreamPerThread);
  ThrowOnCudaError(e, VEXA_EXECUTION_FAILURE, "MemSpace", 327, "cudaMemcpy2DAsync");
}

void SynchronizeGlobalStream() {
  cudaError_t e = cudaStreamSynchronize(cudaStreamPerThread);
  ThrowOnCudaError(e, VEXA_EXECUTION_FAILURE, "StreamGlobal", 25, "cudaStreamSynchronize");
}
