// Public interface of the data-transfer library: import of host images into a device surface and
// export of a device surface into host memory, over two opaque handle types.
//
// Every function returns a vexaStatus_t and traces its call to the core trace (when a trace file
// is open); nothing is thrown across this interface. Statuses common to all: VEXA_INVALID_HANDLE
// (handle null, destroyed or never created), VEXA_INVALID_VALUE (a required pointer argument is
// null), VEXA_UNRECOGNIZED_ERROR (anything unexpected). A handle is used by one thread at a time;
// its GPU work runs on the calling thread's per-thread default stream.
#pragma once

#include <cstdint>

#include "core/SurfaceFormat.h"
#include "core/vexaStatus.h"

struct vexaDeviceSurfaceBuffer;

typedef struct vexaImportFromHostStruct* vexaImportFromHostHandle_t;
typedef struct vexaExportToHostStruct* vexaExportToHostHandle_t;

// Creates an import for host images of `format` up to maxWidth x maxHeight (each at most 65535) and
// hands back its primary device surface (owned by the handle) in *destination. BGR8 and BGRX8
// images arrive as RGB8, RGB12 and RGB16 as their planar forms, the others as they are.
// VEXA_INVALID_SIZE, VEXA_UNSUPPORTED_SURFACE (CrCbY, YCbCr, RGB32, values outside the format
// table), VEXA_INSUFFICIENT_DEVICE_MEMORY. On failure *handle and *destination are unchanged.
vexaStatus_t vexaImportFromHostCreate(vexaImportFromHostHandle_t* handle, vexaSurfaceFormat_t format,
                                      uint32_t maxWidth, uint32_t maxHeight, vexaDeviceSurfaceBuffer** destination);
// Queues the copy of a width x height host image (rows `pitch` bytes apart) into the primary
// surface and its conversion; returns before the GPU is done. Later work on the same per-thread
// default stream sees the finished image. VEXA_INVALID_SIZE (above the maximum; nothing copied),
// VEXA_EXECUTION_FAILURE (copy; also for a pitch shorter than a row), VEXA_INTERNAL_ERROR (launch).
vexaStatus_t vexaImportFromHostCopy(vexaImportFromHostHandle_t handle, const void* source, uint32_t width,
                                    uint32_t pitch, uint32_t height);
// Bytes of the handle's device allocation. Writes no trace.
vexaStatus_t vexaImportFromHostGetAllocatedGpuMemorySize(vexaImportFromHostHandle_t handle, uint64_t* bytes);
// Releases the handle and its surfaces; the caller's handle variable is not changed.
vexaStatus_t vexaImportFromHostDestroy(vexaImportFromHostHandle_t handle);

// Conversion of an export copy.
typedef struct {
  int32_t convert;  // 0: none; 1: deliver 8-bit RGB as BGR; other values act as 0
} vexaExportParameters_t;

// Creates an export reading `source` (not owned; it must outlive the handle or be replaced first)
// and reports the host layout of its images in *hostFormat (planar surfaces come back
// interleaved). VEXA_INVALID_SIZE, VEXA_UNSUPPORTED_SURFACE (BGRX8, CrCbY, YCbCr, RGB32, values
// outside the format table), VEXA_INSUFFICIENT_DEVICE_MEMORY. On failure the outputs are unchanged.
vexaStatus_t vexaExportToHostCreate(vexaExportToHostHandle_t* handle, vexaSurfaceFormat_t* hostFormat,
                                    vexaDeviceSurfaceBuffer* source);
// Points the export at another surface of the same maximum size and format (VEXA_INVALID_SIZE,
// VEXA_UNSUPPORTED_SURFACE otherwise).
vexaStatus_t vexaExportToHostChangeSourceBuffer(vexaExportToHostHandle_t handle, vexaDeviceSurfaceBuffer* source);
// Copies the source's current image into `destination` (rows `pitch` bytes apart) and waits until
// it is there. width and height must equal the source's current size (VEXA_INVALID_SIZE). With
// convert = 1 an RGB8 source is delivered as BGR, and the source surface itself is left in BGR
// order. The producer of the source must have finished its GPU work. VEXA_EXECUTION_FAILURE
// (copy or synchronisation), VEXA_INTERNAL_ERROR (launch).
vexaStatus_t vexaExportToHostCopy(vexaExportToHostHandle_t handle, void* destination, uint32_t width, uint32_t pitch,
                                  uint32_t height, const vexaExportParameters_t* parameters);
// Bytes of the handle's device allocation (0 for a non-planar source). Writes no trace.
vexaStatus_t vexaExportToHostGetAllocatedGpuMemorySize(vexaExportToHostHandle_t handle, uint64_t* bytes);
// Releases the handle (not its source surface); the caller's handle variable is not changed.
vexaStatus_t vexaExportToHostDestroy(vexaExportToHostHandle_t handle);
