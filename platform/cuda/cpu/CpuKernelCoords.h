// Coordinates of the running CUDA thread, behind threadIdx, blockIdx, blockDim and gridDim.
#pragma once

#include "platform/cuda/cpu/CpuCudaRuntime.h"

namespace vexa::cpu {

// Coordinates of the CUDA thread that is running on this OS thread right now.
// (Members are not named after the built-ins, which are macros in CpuKernel.h.)
struct KernelCoords {
  uint3 thread;
  uint3 block;
  uint3 blockSize;
  uint3 gridSize;
};

// constinit: no dynamic initialisation, so no per-access TLS wrapper call.
extern thread_local constinit KernelCoords* tCoords __attribute__((tls_model("initial-exec")));

}  // namespace vexa::cpu

