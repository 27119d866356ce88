// The emulated device as other stand-ins (NVML's) see it.
#pragma once

#include <cstddef>

namespace vexa::cpu {

// Emulated device memory: the capacity (8 GiB unless a test sets it) and the bytes currently
// held by cudaMalloc allocations (each rounded up to 256 bytes).
size_t DeviceCapacityBytes();
size_t DeviceAllocatedBytes();
// "0000:01:00.0", the text cudaDeviceGetPCIBusId writes.
const char* DevicePciBusId();

}  // namespace vexa::cpu
