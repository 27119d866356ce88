// The decoder library's handle interface: every entry point traces its call, checks the handle
// and turns whatever the decoder core throws into a status.
#include "decoder_j2k/vexaDecoderJ2k.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/DeviceSurfaceBuffer.h"
#include "core/EntryPoint.h"
#include "core/HandleSignature.h"
#include "core/LibraryInit.h"
#include "core/SdkContext.h"
#include "core/TraceContext.h"
#include "core/vexaException.h"
#include "core/vexaVersion.h"
#include "decoder_j2k/DecoderJ2k.h"
#include "decoder_j2k/DecoderJ2kHandle.h"
#include "decoder_j2k/DecoderJ2kRecordDumps.h"
#include "decoder_j2k/JP2Exception.h"

namespace {

constexpr const char* kDecoderLibraryVersion = "1.0.0.0";

// Gives 0 for a null handle or a record without a decoder. The signature is not tested here, so
// callers pass a handle that was already checked or just created.
uint64_t MemoryUsage(vexaDecoderJ2kHandle_t handle) {
  return handle && handle->decoder ? handle->decoder->GetAllocatedDeviceMemory() : 0;
}

// The decoder's extra catches: a reader's message exception (its text, then
// VEXA_INVALID_FORMAT), a bare status (the "error code" line and the value), a stream's bare
// text (VEXA_INVALID_FORMAT) and an allocation failure (VEXA_INSUFFICIENT_HOST_MEMORY).
// The readers throw their message exceptions for what they find in the bytes (a malformed box
// or marker segment), so the status is the one Predecode gives for the same file: bad input,
// not an internal error.
std::optional<vexaStatus_t> CatchDecoderFailure(TraceContext& trace) {
  // Rethrows the exception being handled in order to sort it by type. This works only while a
  // catch block is active; called with no exception in flight, the bare throw ends the process.
  try {
    throw;
  } catch (const JP2Exception& e) {
    trace.WriteMessage(e.Message());
    trace.Flush();
    return VEXA_INVALID_FORMAT;
  } catch (vexaStatus_t status) {
    trace.WriteStatus("error code", status);
    trace.Flush();
    return status;
  } catch (const char* text) {
    trace.WriteMessage(text ? text : "");
    trace.WriteStatus("Status", VEXA_INVALID_FORMAT);
    trace.Flush();
    return VEXA_INVALID_FORMAT;
  } catch (const std::bad_alloc&) {
    trace.WriteStatus("Status", VEXA_INSUFFICIENT_HOST_MEMORY);
    trace.Flush();
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  } catch (...) {
    // No status means the type is not one of those above; nothing has been traced for it, and the
    // decision goes back to the caller.
    return std::nullopt;
  }
}

}  // namespace

// Does not go through RunEntryPoint as the other entry points do: the status is whatever
// InitLibrary returns for the decoder's trace context.
vexaStatus_t vexaDecoderJ2kLibraryInit(vexaSdkContext_t* sdkContext) {
  return InitLibrary(sdkContext, GetDecoderTraceContext(), "J2K Decoder", kDecoderLibraryVersion);
}

vexaStatus_t vexaDecoderJ2kPredecode(vexaJ2kImageInfo_t* info, const uint8_t* data, uint64_t size) {
  // Declared outside the lambda so that it outlives the body: CatchDecoderFailure still writes to
  // this trace after the body has thrown.
  ScopedTraceContext trace(GetDecoderTraceContext());
  return RunEntryPoint(
      trace,
      [&] {
        trace->WriteMessage("J2K decoder. Predecode");
        trace->WritePointer("byte stream", data);
        trace->WriteUnsigned("stream size", size);
        // A null pointer is accepted together with size 0; such an empty stream is left for
        // Predecode to judge.
        if (!info || (!data && size != 0)) throw vexaException(VEXA_INVALID_VALUE, "vexaline_decoder_j2k", __LINE__);
        Decoder_J2K::Predecode(*info, data, size);
      },
      CatchDecoderFailure);
}

vexaStatus_t vexaDecoderJ2kCreate(vexaDecoderJ2kHandle_t* handle, const vexaDecoderJ2kStaticParameters_t* parameters,
                                  uint32_t maxWidth, uint32_t maxHeight, uint32_t maxBatchSize,
                                  vexaDeviceSurfaceBuffer** outputSurface) {
  ScopedTraceContext trace(GetDecoderTraceContext());
  return RunEntryPoint(
      trace,
      [&] {
        trace->WriteMessage("J2K decoder. Create");
        // Arguments are traced before they are checked, so a refused call still shows in the trace
        // what it was given.
        TraceDecoderStaticParameters(trace, parameters);
        trace->WriteUnsigned("max width", maxWidth);
        trace->WriteUnsigned("max height", maxHeight);
        trace->WriteUnsigned("max batch size", maxBatchSize);
        trace->WriteMemoryUsage(0);
        if (!handle || !parameters || !outputSurface || !parameters->imageInfo) {
          throw vexaException(VEXA_INVALID_VALUE, "vexaline_decoder_j2k", __LINE__);
        }
        // The record stays in a unique_ptr until the decoder is known to be ready, so an exception
        // in between frees the record along with any decoder it already holds.
        auto record = std::make_unique<vexaDecoderJ2kStruct>();
        vexaDeviceSurfaceBuffer* surface = nullptr;
        // The surface goes into a local first; the caller's *outputSurface is not written if
        // construction throws or the decoder is not ready.
        record->decoder = std::make_unique<Decoder_J2K>(*parameters, maxWidth, maxHeight, maxBatchSize, &surface);
        // A decoder that is not ready is released here: the caller gets no handle to destroy.
        if (!record->decoder->IsReady()) throw vexaException(VEXA_INTERNAL_ERROR, "vexaline_decoder_j2k", 202);
        *handle = record.release();
        *outputSurface = surface;
        trace->WritePointer("handle", *handle);
        trace->WriteSurfaceBuffer("destination buffer", *outputSurface);
        trace->WriteMemoryUsage(MemoryUsage(*handle));
      },
      CatchDecoderFailure);
}

vexaStatus_t vexaDecoderJ2kTransform(vexaDecoderJ2kHandle_t handle, const vexaDecoderJ2kDynamicParameters_t* parameters,
                                     const uint8_t* data, uint64_t size, uint64_t reserved,
                                     vexaDecoderJ2kReport_t* report) {
  (void)reserved;
  ScopedTraceContext trace(GetDecoderTraceContext());
  return RunEntryPoint(
      trace,
      [&] {
        trace->WriteMessage("J2K decoder. Transform");
        trace->WritePointer("handle", handle);
        TraceDecoderDynamicParameters(trace, parameters);
        trace->WritePointer("byte stream", data);
        trace->WriteUnsigned("stream size", size);
        // Must come before the first use of handle->decoder. The lines above trace the handle only
        // as a pointer value, which does not read the record.
        CheckHandleSignature(handle);
        if (!report || (!data && size != 0)) throw vexaException(VEXA_INVALID_VALUE, "vexaline_decoder_j2k", __LINE__);
        // The parameters go on without a null check, since null is a valid request for the
        // defaults, whereas a null report was refused above.
        handle->decoder->Transform(parameters, data, size, report);
        // Reached only when Transform returns normally; a failed call has no report line in the
        // trace.
        trace->WritePointer("report", report);
      },
      CatchDecoderFailure);
}

vexaStatus_t vexaDecoderJ2kAddImageToBatch(vexaDecoderJ2kHandle_t handle,
                                           const vexaDecoderJ2kDynamicParameters_t* parameters, const uint8_t* data,
                                           uint64_t size) {
  ScopedTraceContext trace(GetDecoderTraceContext());
  return RunEntryPoint(
      trace,
      [&] {
        trace->WriteMessage("J2K decoder. Add image to batch");
        trace->WritePointer("handle", handle);
        TraceDecoderDynamicParameters(trace, parameters);
        trace->WritePointer("byte stream", data);
        trace->WriteUnsigned("stream size", size);
        CheckHandleSignature(handle);
        // There is no report to check: adding only queues the stream, and reports are filled by
        // TransformBatch and GetNextDecodedImage.
        if (!data && size != 0) throw vexaException(VEXA_INVALID_VALUE, "vexaline_decoder_j2k", __LINE__);
        handle->decoder->AddImageToBatch(parameters, data, size);
      },
      CatchDecoderFailure);
}

vexaStatus_t vexaDecoderJ2kTransformBatch(vexaDecoderJ2kHandle_t handle, vexaDecoderJ2kReport_t* report) {
  ScopedTraceContext trace(GetDecoderTraceContext());
  return RunEntryPoint(
      trace,
      [&] {
        trace->WriteMessage("J2K decoder. Transform batch");
        trace->WritePointer("handle", handle);
        CheckHandleSignature(handle);
        if (!report) throw vexaException(VEXA_INVALID_VALUE, "vexaline_decoder_j2k", __LINE__);
        // The report describes the first image only. An exception from here skips the report line
        // and becomes the returned status.
        handle->decoder->TransformBatch(report);
        trace->WritePointer("report", report);
      },
      CatchDecoderFailure);
}

vexaStatus_t vexaDecoderJ2kGetNextDecodedImage(vexaDecoderJ2kHandle_t handle, vexaDecoderJ2kReport_t* report,
                                               int32_t* imagesLeft) {
  ScopedTraceContext trace(GetDecoderTraceContext());
  return RunEntryPoint(
      trace,
      [&] {
        trace->WriteMessage("J2K decoder. Get next decoded image");
        trace->WritePointer("handle", handle);
        CheckHandleSignature(handle);
        if (!report || !imagesLeft) throw vexaException(VEXA_INVALID_VALUE, "vexaline_decoder_j2k", __LINE__);
        // With three images queued, TransformBatch delivers the first, and the two calls made here
        // then set *imagesLeft to 1 and 0.
        handle->decoder->GetNextDecodedImage(report, imagesLeft);
        trace->WritePointer("report", report);
        // Read after the call because the decoder sets the count; tracing it earlier would show
        // the caller's old value.
        trace->WriteInt("images left", *imagesLeft);
      },
      CatchDecoderFailure);
}

// Runs without CatchDecoderFailure, unlike the entry points that create or use the decoder. The
// signature check comes first, so a handle that fails it is neither read for its memory use nor
// deleted.
vexaStatus_t vexaDecoderJ2kDestroy(vexaDecoderJ2kHandle_t handle) {
  ScopedTraceContext trace(GetDecoderTraceContext());
  return RunEntryPoint(trace, [&] {
    trace->WriteMessage("J2K decoder. Destroy");
    trace->WritePointer("handle", handle);
    CheckHandleSignature(handle);
    // Has to precede the reset: once the decoder is gone, MemoryUsage would give 0 instead of the
    // amount about to be released.
    trace->WriteMemoryUsage(MemoryUsage(handle));
    // Tears the decoder down while the record around it is still whole and registered; the delete
    // below then has only the record left to remove.
    handle->decoder.reset();
    delete handle;  // clears the signature and unregisters the record
    trace->WriteMessage("J2K decoder. Destroyed.");
    // Writes a literal 0 because the record is already deleted and can no longer be asked.
    trace->WriteMemoryUsage(0);
  });
}
