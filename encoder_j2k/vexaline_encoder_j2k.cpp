// The encoder library's handle interface: every entry point traces its call, checks the
// handle and turns whatever the encoder core throws into a status.
#include "encoder_j2k/vexaEncoderJ2k.h"

#include <memory>
#include <new>

#include "core/DeviceSurfaceBuffer.h"
#include "core/EntryPoint.h"
#include "core/HandleSignature.h"
#include "core/LibraryInit.h"
#include "core/SdkContext.h"
#include "core/TraceContext.h"
#include "core/vexaException.h"
#include "core/vexaVersion.h"
#include "encoder_j2k/EncoderJ2k.h"
#include "encoder_j2k/EncoderJ2kHandle.h"
#include "encoder_j2k/EncoderParametersTrace.h"

namespace {

// Puts the encoder core behind the C handle interface. Apart from library initialisation, an entry
// point opens a scoped trace context and passes its work as a lambda to RunEntryPoint, whose
// result it returns. Inputs are traced ahead of validation, which leaves a rejected call's
// arguments in the trace. Create builds the record that owns the core, the later calls check the
// record's signature before they reach through it, and Destroy takes core and record down again.
constexpr const char* kEncoderLibraryVersion = "1.0.0.0";

// Gives the encoder's own device memory size for the trace; a null handle or a record without an
// encoder counts as 0.
uint64_t FreeMemoryUsage(vexaEncoderJ2kHandle_t handle) {
  return handle && handle->encoder ? handle->encoder->GetDeviceMemorySize() : 0;
}

}  // namespace

vexaStatus_t vexaEncoderJ2kLibraryInit(vexaSdkContext_t* sdkContext) {
  return InitLibrary(sdkContext, GetEncoderTraceContext(), "J2K Encoder", kEncoderLibraryVersion);
}

// The new record stays in a unique_ptr until the encoder is built and ready, so a throw on the way
// destroys both and leaves the caller's handle as it was. After release() only Destroy frees the
// record.
vexaStatus_t vexaEncoderJ2kCreate(vexaEncoderJ2kHandle_t* handle, const vexaEncoderJ2kStaticParameters_t* staticParameters,
                                  vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth, uint32_t maxHeight,
                                  uint32_t maxBatchSize, vexaDeviceSurfaceBuffer* source) {
  ScopedTraceContext trace(GetEncoderTraceContext());
  return RunEntryPoint(trace, [&] {
    trace->WriteMessage("J2K encoder. Create");
    TraceEncoderStaticParameters(trace, staticParameters);
    trace->WriteNameValue("\tsurface format", GetSurfaceFormatName(surfaceFormat));
    trace->WriteUnsigned("max width", maxWidth);
    trace->WriteUnsigned("max height", maxHeight);
    trace->WriteUnsigned("max batch size", maxBatchSize);
    trace->WriteSurfaceBuffer("source buffer", source);
    trace->WriteMemoryUsage(0);
    if (!handle) throw vexaException(VEXA_INVALID_VALUE, "vexaline_encoder_j2k", __LINE__);
    if (!staticParameters) throw vexaException(VEXA_INVALID_VALUE, "vexaline_encoder_j2k", __LINE__);
    auto record = std::make_unique<vexaEncoderJ2kStruct>();
    // Channel count and sample size come from the planar counterpart of the format, while the
    // encoder also gets the format as the caller gave it.
    const vexaSurfaceFormat_t planar = ToPlanarSurfaceFormat(surfaceFormat);
    const uint32_t channels = GetSurfaceChannels(planar);
    const uint32_t bytesPerSample = GetSurfaceBytesPerChannel(planar);
    record->encoder = std::make_unique<Encoder_J2K>(staticParameters, surfaceFormat, maxWidth, maxHeight,
                                                    maxBatchSize, bytesPerSample, channels, source);
    // A constructor that returns normally can still leave an encoder that is not ready; throwing
    // before the handle is written keeps it from reaching the caller.
    if (!record->encoder->IsReady()) throw vexaException(VEXA_INTERNAL_ERROR, "vexaline_encoder_j2k", __LINE__);
    *handle = record.release();
    trace->WritePointer("handle", *handle);
    trace->WriteMemoryUsage(FreeMemoryUsage(*handle));
    return VEXA_OK;
  });
}

vexaStatus_t vexaEncoderJ2kTransform(vexaEncoderJ2kHandle_t handle, const vexaEncoderJ2kDynamicParameters_t* dynamicParameters,
                                     uint32_t width, uint32_t height, vexaEncoderJ2kOutput_t* output,
                                     vexaEncoderJ2kReport_t* report) {
  ScopedTraceContext trace(GetEncoderTraceContext());
  return RunEntryPoint(trace, [&] {
    trace->WriteMessage("J2K encoder. Transform");
    trace->WritePointer("handle", handle);
    TraceEncoderDynamicParameters(trace, dynamicParameters);
    trace->WriteUnsigned("width", width);
    trace->WriteUnsigned("height", height);
    CheckHandleSignature(handle);
    handle->encoder->Transform(dynamicParameters, width, height, output, report);
    // Reached only when the encode did not throw, so a failed call has its inputs in the trace but
    // no output or report line.
    trace->WritePointer("output", output);
    trace->WritePointer("report", report);
    return VEXA_OK;
  });
}

vexaStatus_t vexaEncoderJ2kAddImageToBatch(vexaEncoderJ2kHandle_t handle,
                                           const vexaEncoderJ2kDynamicParameters_t* dynamicParameters,
                                           uint32_t width, uint32_t height) {
  ScopedTraceContext trace(GetEncoderTraceContext());
  return RunEntryPoint(trace, [&] {
    trace->WriteMessage("J2K encoder. Add image to batch");
    trace->WritePointer("handle", handle);
    trace->WritePointer("parameters", dynamicParameters);
    trace->WriteUnsigned("width", width);
    trace->WriteUnsigned("height", height);
    CheckHandleSignature(handle);
    handle->encoder->AddImageToBatch(dynamicParameters, width, height);
    return VEXA_OK;
  });
}

vexaStatus_t vexaEncoderJ2kTransformBatch(vexaEncoderJ2kHandle_t handle, vexaEncoderJ2kOutput_t* output,
                                          vexaEncoderJ2kReport_t* report) {
  ScopedTraceContext trace(GetEncoderTraceContext());
  return RunEntryPoint(trace, [&] {
    trace->WriteMessage("J2K encoder. Transform batch");
    trace->WritePointer("handle", handle);
    CheckHandleSignature(handle);
    handle->encoder->TransformBatch(output, report);
    trace->WritePointer("output", output);
    return VEXA_OK;
  });
}

vexaStatus_t vexaEncoderJ2kGetNextEncodedImage(vexaEncoderJ2kHandle_t handle, vexaEncoderJ2kOutput_t* output,
                                               vexaEncoderJ2kReport_t* report, int32_t* imagesLeft) {
  ScopedTraceContext trace(GetEncoderTraceContext());
  return RunEntryPoint(trace, [&] {
    trace->WriteMessage("J2K encoder. Get next decoded image");
    trace->WritePointer("handle", handle);
    CheckHandleSignature(handle);
    handle->encoder->GetNextEncodedImage(output, report, imagesLeft);
    trace->WritePointer("output", output);
    // Read back after the core has run, so the trace shows the count the caller receives. The
    // dereference is unconditional: imagesLeft has to point to a valid integer.
    trace->WriteInt("images left", *imagesLeft);
    return VEXA_OK;
  });
}

vexaStatus_t vexaEncoderJ2kDestroy(vexaEncoderJ2kHandle_t handle) {
  ScopedTraceContext trace(GetEncoderTraceContext());
  return RunEntryPoint(trace, [&] {
    trace->WriteMessage("J2K encoder. Destroy");
    trace->WritePointer("handle", handle);
    CheckHandleSignature(handle);
    // Taken while the record still owns the encoder; after the move below the helper would report
    // 0.
    trace->WriteMemoryUsage(FreeMemoryUsage(handle));
    // Moving the encoder into a local ties its lifetime to this scope: if Teardown throws, it is
    // still destroyed.
    std::unique_ptr<Encoder_J2K> encoder = std::move(handle->encoder);
    // A failing status is held back instead of thrown, so that encoder and record are still
    // released before the caller sees it. A record without an encoder has nothing to tear down and
    // yields VEXA_OK.
    const vexaStatus_t status = encoder ? encoder->Teardown() : VEXA_OK;
    encoder.reset();
    delete handle;  // clears the signature and unregisters the record
    trace->WriteMessage("J2K encoder. Destroyed.");
    trace->WriteMemoryUsage(0);
    return status;
  });
}
