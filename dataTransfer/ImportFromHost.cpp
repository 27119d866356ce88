// The import handle functions.
#include <memory>

#include "core/EntryPoint.h"
#include "core/TraceContext.h"
#include "dataTransfer/ImportFromHostHandle.h"

vexaStatus_t vexaImportFromHostCreate(vexaImportFromHostHandle_t* handle, vexaSurfaceFormat_t format,
                                      uint32_t maxWidth, uint32_t maxHeight, vexaDeviceSurfaceBuffer** destination) {
  TraceContext& trace = GetCoreTraceContext();
  return RunEntryPoint(trace, [&] {
    trace.WriteMessage("Import from host. Create");
    trace.WriteSurfaceFormat("surface format", format);
    trace.WriteUnsigned("max width", maxWidth);
    trace.WriteUnsigned("max height", maxHeight);
    trace.WriteMemoryUsage(0);
    // Only the pointers are checked here; the format and the maximum size are judged by the
    // DataImport constructor.
    if (!handle || !destination) throw vexaException(VEXA_INVALID_VALUE, "ImportFromHost", 17);
    // Receives the primary surface during construction, so the caller's two outputs are written
    // together and only after everything has succeeded.
    vexaDeviceSurfaceBuffer* primary = nullptr;
    auto record = std::make_unique<vexaImportFromHostStruct>(format, maxWidth, maxHeight, &primary);
    *handle = record.release();
    *destination = primary;
    trace.WritePointer("handle", *handle);
    trace.WriteSurfaceBuffer("destination buffer", primary);
    trace.WriteMemoryUsage((*handle)->import.GetAllocatedSize());
  });
}

// VEXA_OK means that the copy and its conversion were queued, not that they have finished. The
// source image must remain valid until the stream has completed them.
vexaStatus_t vexaImportFromHostCopy(vexaImportFromHostHandle_t handle, const void* source, uint32_t width,
                                    uint32_t pitch, uint32_t height) {
  TraceContext& trace = GetCoreTraceContext();
  return RunEntryPoint(trace, [&] {
    trace.WriteMessage("Import from host. Copy");
    trace.WritePointer("handle", handle);
    trace.WritePointer("source pointer", source);
    trace.WriteUnsigned("width", width);
    trace.WriteUnsigned("height", height);
    trace.WriteUnsigned("pitch", pitch);
    // The arguments are traced before this check, so a refused call still leaves its values in the
    // trace.
    CheckHandleSignature(handle);
    handle->import.Copy(source, width, pitch, height);
  });
}

// Catches only the SDK exception, and traces nothing.
vexaStatus_t vexaImportFromHostGetAllocatedGpuMemorySize(vexaImportFromHostHandle_t handle, uint64_t* bytes) {
  // A bad handle takes precedence over a null output pointer, and *bytes is written only on
  // success.
  try {
    CheckHandleSignature(handle);
    if (!bytes) throw vexaException(VEXA_INVALID_VALUE, "ImportFromHost", 50);
    *bytes = handle->import.GetAllocatedSize();
    return VEXA_OK;
  } catch (const vexaException& e) {
    return e.GetStatus();
  }
}

vexaStatus_t vexaImportFromHostDestroy(vexaImportFromHostHandle_t handle) {
  TraceContext& trace = GetCoreTraceContext();
  return RunEntryPoint(trace, [&] {
    trace.WriteMessage("Import from host. Destroy");
    trace.WritePointer("handle", handle);
    // Has to precede the size query, which already reads the record.
    CheckHandleSignature(handle);
    trace.WriteMemoryUsage(handle->import.GetAllocatedSize());
    // The primary surface given out by vexaImportFromHostCreate belongs to this record and is
    // deleted with it, so that pointer must not be used afterwards. Queued work that uses the
    // surface should be finished before this call.
    delete handle;
    trace.WriteMessage("Import from host. Destroyed.");
    trace.WriteMemoryUsage(0);
  });
}
