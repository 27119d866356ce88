// Device start-up: selects the CUDA device that every library then uses.
#pragma once

#include "core/vexaHostMemory.h"
#include "core/vexaStatus.h"

// Selects the device given by the lowest set bit of deviceMask (1: device 0, 2: device 1, ...)
// on the calling thread, after checking it exists, that the driver is not older than the runtime
// and its compute capability; finds its NVML handle; probes page-locked host memory.
// VEXA_OK; VEXA_INVALID_DEVICE (mask 0, no such device, failed CUDA query, anything thrown);
// VEXA_INSUFFICIENT_DRIVER_VERSION; VEXA_INCOMPATIBLE_DEVICE (below compute capability 7.5, the
// oldest our kernels are built for); VEXA_INSUFFICIENT_HOST_MEMORY / VEXA_INTERNAL_ERROR (probe).
vexaStatus_t vexaInit(unsigned int deviceMask);

// The oldest compute capability our kernels are built for (CUDA 13 builds none older): an older
// device would fail at its first launch, so vexaInit refuses it.
constexpr int kMinComputeMajor = 7;
constexpr int kMinComputeMinor = 5;
