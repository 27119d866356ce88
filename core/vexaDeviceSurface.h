// Descriptor-only device surfaces for the program (the record is core/DeviceSurfaceBuffer.h).
#pragma once

#include <cstdint>

#include "core/SurfaceFormat.h"
#include "core/vexaStatus.h"

struct vexaDeviceSurfaceBuffer;

// A record of a maxWidth x maxHeight surface of ToPlanarSurfaceFormat(format) without memory.
// VEXA_OK; VEXA_INVALID_VALUE when out is null.
vexaStatus_t vexaDeviceSurfaceBufferStubCreate(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
                                               vexaDeviceSurfaceBuffer** out);
// Deletes *surface (if any) and sets it to null. VEXA_OK (also for a null argument).
vexaStatus_t vexaDeviceSurfaceBufferStubDestroy(vexaDeviceSurfaceBuffer** surface);
