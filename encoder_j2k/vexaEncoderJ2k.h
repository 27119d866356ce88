// Public interface of the J2K encoder library: an image in a device surface becomes a JPEG 2000
// codestream (.j2k) or a JP2 file (.jp2), one at a time or in batches, over an opaque handle.
//
// Every function returns a vexaStatus_t and traces its call to the encoder trace (when a trace
// file is open); nothing is thrown across this interface. Statuses common to all handle functions:
// VEXA_INVALID_HANDLE (handle null, destroyed or never created), VEXA_UNRECOGNIZED_ERROR
// (anything unexpected). A failed call leaves the handle usable. A handle is used by one thread at
// a time; different handles may be used from different threads.
//
// Calling order: vexaEncoderJ2kLibraryInit once; create; then per image either Transform, or up to
// maxBatchSize AddImageToBatch calls, one TransformBatch and GetNextEncodedImage until imagesLeft
// is 0; Destroy last.
#pragma once

#include <cstdint>

#include "core/SurfaceFormat.h"
#include "core/vexaSdkContext.h"
#include "core/vexaStatus.h"
#include "encoder_j2k/vexaEncoderJ2kRecords.h"

struct vexaDeviceSurfaceBuffer;

typedef struct vexaEncoderJ2kStruct* vexaEncoderJ2kHandle_t;

// Binds the encoder's trace to the SDK context's trace file and writes the library's name and
// versions to the core trace. VEXA_INVALID_HANDLE when the context is not the SDK's.
vexaStatus_t vexaEncoderJ2kLibraryInit(vexaSdkContext_t* sdkContext);

// Creates an encoder for images of `surfaceFormat` up to maxWidth x maxHeight read from `source`
// (not owned; it must outlive the handle), with room for maxBatchSize images per batch, and plans
// and allocates its device memory. On failure *handle is unchanged and nothing stays allocated.
// VEXA_INVALID_VALUE (parameters), VEXA_INVALID_SIZE, VEXA_UNSUPPORTED_SURFACE,
// VEXA_INSUFFICIENT_DEVICE_MEMORY, VEXA_INTERNAL_ERROR.
vexaStatus_t vexaEncoderJ2kCreate(vexaEncoderJ2kHandle_t* handle, const vexaEncoderJ2kStaticParameters_t* staticParameters,
                                  vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth, uint32_t maxHeight,
                                  uint32_t maxBatchSize, vexaDeviceSurfaceBuffer* source);

// Encodes the width x height image now in the source surface into `output` and waits until it is
// there. VEXA_INVALID_VALUE (quality outside (0, maxQuality], negative target, comment above
// 65531 bytes), VEXA_INVALID_SIZE, VEXA_EXECUTION_FAILURE (GPU work, or coded data that did
// not fit the encoder's buffers: no stream that lost code-blocks is handed out). The caller's
// work that filled the surface must be queued on the calling thread's per-thread default stream
// (or finished). When the result does not fit, output->overflow is set
// (and the call still returns VEXA_OK: callers must check the flag). report may be null.
vexaStatus_t vexaEncoderJ2kTransform(vexaEncoderJ2kHandle_t handle, const vexaEncoderJ2kDynamicParameters_t* dynamicParameters,
                                     uint32_t width, uint32_t height, vexaEncoderJ2kOutput_t* output,
                                     vexaEncoderJ2kReport_t* report);

// Takes a free batch slot and queues the preprocessing of the width x height image now in the
// source surface (after the caller's queued work on its per-thread default stream); the surface
// may be refilled once this returns. VEXA_INVALID_VALUE when all maxBatchSize slots are taken,
// for a quality of 0 or above the maximum (a negative quality is accepted), or when the static
// tile size would tile the image; VEXA_INVALID_SIZE for a bad size. A failed add frees its slot.
vexaStatus_t vexaEncoderJ2kAddImageToBatch(vexaEncoderJ2kHandle_t handle,
                                           const vexaEncoderJ2kDynamicParameters_t* dynamicParameters,
                                           uint32_t width, uint32_t height);

// Encodes every image added since the last batch; the first result goes to `output` (and
// `report`), the rest wait for GetNextEncodedImage. On failure all the batch's slots are freed.
vexaStatus_t vexaEncoderJ2kTransformBatch(vexaEncoderJ2kHandle_t handle, vexaEncoderJ2kOutput_t* output,
                                          vexaEncoderJ2kReport_t* report);

// Delivers the next result of the last batch; *imagesLeft tells how many remain after this one.
vexaStatus_t vexaEncoderJ2kGetNextEncodedImage(vexaEncoderJ2kHandle_t handle, vexaEncoderJ2kOutput_t* output,
                                               vexaEncoderJ2kReport_t* report, int32_t* imagesLeft);

// Releases the encoder and everything it allocated; the caller's handle variable is not changed
// (the handle is invalid afterwards).
vexaStatus_t vexaEncoderJ2kDestroy(vexaEncoderJ2kHandle_t handle);
