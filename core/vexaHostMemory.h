// Page-locked host memory for the program's host buffers.
#pragma once

#include <cstddef>

#include "core/vexaStatus.h"

// cudaMallocHost of `size` bytes into *p. VEXA_OK; VEXA_INSUFFICIENT_HOST_MEMORY on failure
// (*p is then null; the CUDA error is cleared); VEXA_INVALID_VALUE for a null p.
vexaStatus_t vexaHostAllocPinned(void** p, size_t size);
// cudaFreeHost. VEXA_OK (also for null); VEXA_INTERNAL_ERROR on failure.
vexaStatus_t vexaHostFreePinned(void* p);
