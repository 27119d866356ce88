// Test aids of the CPU stand-in (C++ only; never used by the product code, which has no
// configuration but its command line). Every setting is process-wide and stays until changed or
// until Reset(); tests set what they need and call Reset() when done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cuda/cpu/CpuCudaRuntime.h"

namespace vexa::cpu::test {

// Restores every default below and clears a kernel fault (as a device reset does).
void Reset();

// Order in which the fibers of a block run at the start and after every barrier release (and
// the threads of a FLAT block run). Results of a correct kernel do not depend on it; races
// inside a block do. Shuffled draws a new order for every release from `seed` and the block
// index (deterministic).
enum class LaneOrder { Forward, Reverse, Shuffled };
void SetLaneOrder(LaneOrder order, uint64_t seed = 0);
LaneOrder GetLaneOrder();

// Fills every fresh cudaMalloc allocation with `pattern` (off by default: contents are then
// whatever the host allocator returns). Every block's __shared__ objects start filled with
// `pattern` whether this is on or off (VEXA_POISON_SHARED, vexa_cuda.h).
void SetPoisonDeviceMemory(bool on, uint8_t pattern = 0xA5);
// Makes poisoning the default that Reset() restores (the test programs start with it on: a
// GPU hands out memory with whatever it last held).
void SetPoisonDeviceMemoryByDefault(bool on);

// Protected device memory: allocations made while on are mapped inaccessible except while the
// stand-in runs device work (kernels, copies, memsets), so host code that reads or writes
// device memory crashes, as with a GPU. Off by default; allocations keep their kind until freed.
void SetProtectedDeviceMemory(bool on);

// Deferred streams: queued work runs only when something waits for it (stream, event or device
// synchronisation, a wait of another stream, or a synchronous call: cudaMemcpy, cudaMemset,
// cudaMalloc, cudaFree, cudaFreeHost). It then runs on its stream's own thread, so two streams'
// work overlaps unless an event or a stream wait orders it (ThreadSanitizer sees a missing one).
// Off (eager) by default. Switching off runs what is queued.
void SetDeferredStreams(bool on);
bool DeferredStreams();

// Debug switch: synchronise the stream after every launch (only matters in deferred mode; eager
// mode runs every launch to completion already).
void SetSyncAfterLaunch(bool on);

// Device faults.
void SetDeviceCount(int count);               // 0: no CUDA-capable device (1 by default)
void SetOldDriver(bool on);                    // driver version below the runtime's
void SetComputeCapability(int major, int minor);  // 7.5 by default
void SetDeviceCapacity(size_t bytes);          // 8 GiB by default

// One-shot failures: the n-th call from now (n >= 1) fails with `error`; 0 disarms.
void FailNthMalloc(int n, cudaError_t error = cudaErrorMemoryAllocation);
void FailNthHostAlloc(int n, cudaError_t error = cudaErrorMemoryAllocation);  // cudaMallocHost/HostAlloc
void FailNthCopy(int n, cudaError_t error = cudaErrorUnknown);      // cudaMemcpy*, any form
void FailNthLaunch(int n, cudaError_t error = cudaErrorLaunchFailure);

// NVML's stand-in reports the library as missing while this is on.
void SetNvmlAbsent(bool on);
bool NvmlAbsent();

}  // namespace vexa::cpu::test
