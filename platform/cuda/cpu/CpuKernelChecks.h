// Checks of the CPU stand-in for what a GPU punishes but a CPU would let pass: launches above
// a kernel's __launch_bounds__, kernel arguments that point to memory the device cannot reach,
// and the sticky state a kernel fault leaves the device in. Internal header.
#pragma once

#include <cstdint>

#include "platform/cuda/cpu/CpuCudaRuntime.h"

namespace vexa::cpu {

struct LaunchState;

// Records the maximum threads per block a kernel was declared with (its __launch_bounds__).
// Returns true, so that a function-local static can record it once.
bool RecordLaunchBounds(const void* kernel, unsigned int maxThreadsPerBlock);
// cudaErrorLaunchOutOfResources for a block above the kernel's recorded bound, as a GPU refuses it.
cudaError_t CheckLaunchBounds(const LaunchState& launch);

// The index of the first of `count` pointers that is not null and not inside (or one past the
// end of) a live device or page-locked host allocation, what a kernel may be handed; -1 if
// there is none (CpuMemory.cpp).
int FirstNotDeviceAddressable(const void* const* pointers, int count);
// Before a kernel runs: a pointer argument, or a pointer field of a record argument
// (CpuKernelRecords.h), that the device cannot address makes the kernel fault
// (message on stderr, the kernel does not run, the device keeps cudaErrorIllegalAddress).
bool KernelArgumentsAddressable(const LaunchState& launch);

// The error a kernel fault left (cudaSuccess if none): every later runtime call reports it,
// as a GPU context does after an illegal address, until the test aids reset the device.
cudaError_t StickyError();
void SetStickyError(cudaError_t error);

}  // namespace vexa::cpu
