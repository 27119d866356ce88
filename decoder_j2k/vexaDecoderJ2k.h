// Public interface of the J2K decoder library: a JPEG 2000 codestream, a JP2 file or a codestream
// behind a video elementary-stream header becomes an image in the decoder's device surface, one
// at a time or in batches, over an opaque handle.
//
// Every function returns a vexaStatus_t and traces its call to the decoder trace (when a trace
// file is open); nothing is thrown across this interface. Statuses common to all handle functions:
// VEXA_INVALID_HANDLE (handle null, destroyed or never created), VEXA_INVALID_VALUE (a required
// pointer is null), VEXA_INVALID_FORMAT (a box, marker segment or tile-part of the stream could
// not be read; the trace holds the reader's message), VEXA_UNRECOGNIZED_ERROR (anything unexpected). A failed call leaves
// the handle usable. A handle is used by one thread at a time; different handles may be used from
// different threads.
//
// Calling order: vexaDecoderJ2kLibraryInit once; Predecode a representative stream; Create; then
// per image either Transform, or up to maxBatchSize AddImageToBatch calls, one TransformBatch and
// GetNextDecodedImage until imagesLeft is 0; Destroy last. Every decoded image is written into the
// decoder's output surface (returned by Create, owned by the decoder), which the caller exports.
#pragma once

#include <cstdint>

#include "core/vexaSdkContext.h"
#include "core/vexaStatus.h"
#include "decoder_j2k/vexaDecoderJ2kRecords.h"

struct vexaDeviceSurfaceBuffer;

typedef struct vexaDecoderJ2kStruct* vexaDecoderJ2kHandle_t;

// Binds the decoder's trace to the SDK context's trace file and writes the library's name and
// versions to the core trace. VEXA_INVALID_HANDLE when the context is not the SDK's.
vexaStatus_t vexaDecoderJ2kLibraryInit(vexaSdkContext_t* sdkContext);

// Reads the boxes and main header of `data` (size bytes) into *info; every array and text of
// *info is allocated with new[] and belongs to the caller. VEXA_INVALID_FORMAT when the stream
// or its main header cannot be decoded (nothing is then handed out).
vexaStatus_t vexaDecoderJ2kPredecode(vexaJ2kImageInfo_t* info, const uint8_t* data, uint64_t size);

// Creates a decoder for images up to maxWidth x maxHeight (and streams like the one described by
// parameters->imageInfo), with room for maxBatchSize images per batch, plans and allocates its
// device memory and returns its output surface in *outputSurface. On failure *handle is unchanged
// and nothing stays allocated. VEXA_INVALID_VALUE, VEXA_INSUFFICIENT_DEVICE_MEMORY,
// VEXA_INTERNAL_ERROR (the decoder is not ready).
vexaStatus_t vexaDecoderJ2kCreate(vexaDecoderJ2kHandle_t* handle, const vexaDecoderJ2kStaticParameters_t* parameters,
                                  uint32_t maxWidth, uint32_t maxHeight, uint32_t maxBatchSize,
                                  vexaDeviceSurfaceBuffer** outputSurface);

// Decodes one stream into the output surface and waits for the GPU work, so that an export copy
// issued afterwards sees the finished image. parameters may be null (defaults). `reserved` is
// ignored. VEXA_INVALID_FORMAT (undecodable stream), VEXA_INVALID_VALUE (empty window, surface
// format), VEXA_INSUFFICIENT_DEVICE_MEMORY (the image needs more than the decoder may allocate),
// VEXA_EXECUTION_FAILURE (GPU work).
vexaStatus_t vexaDecoderJ2kTransform(vexaDecoderJ2kHandle_t handle, const vexaDecoderJ2kDynamicParameters_t* parameters,
                                     const uint8_t* data, uint64_t size, uint64_t reserved,
                                     vexaDecoderJ2kReport_t* report);

// Queues one stream (not copied: it must stay valid until TransformBatch returns) in a free batch
// slot. VEXA_INVALID_VALUE when every slot is taken or the stream cannot join the batch. A failed
// add frees its slot.
vexaStatus_t vexaDecoderJ2kAddImageToBatch(vexaDecoderJ2kHandle_t handle,
                                           const vexaDecoderJ2kDynamicParameters_t* parameters,
                                           const uint8_t* data, uint64_t size);

// Decodes every stream added since the last batch and writes the first image into the output
// surface (its report in *report); the rest wait for GetNextDecodedImage. On failure all the
// batch's slots are freed.
vexaStatus_t vexaDecoderJ2kTransformBatch(vexaDecoderJ2kHandle_t handle, vexaDecoderJ2kReport_t* report);

// Writes the next image of the last batch into the output surface, after the calling thread's
// per-thread default stream has finished the work queued on it (the export of the previous
// image); *imagesLeft tells how many remain after this one.
vexaStatus_t vexaDecoderJ2kGetNextDecodedImage(vexaDecoderJ2kHandle_t handle, vexaDecoderJ2kReport_t* report,
                                               int32_t* imagesLeft);

// Releases the decoder, its output surface and everything it allocated; the caller's handle
// variable is not changed (the handle is invalid afterwards).
vexaStatus_t vexaDecoderJ2kDestroy(vexaDecoderJ2kHandle_t handle);
