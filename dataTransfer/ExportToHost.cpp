// The export handle functions.
#include <memory>

#include "core/EntryPoint.h"
#include "core/TraceContext.h"
#include "dataTransfer/ExportToHostHandle.h"

vexaStatus_t vexaExportToHostCreate(vexaExportToHostHandle_t* handle, vexaSurfaceFormat_t* hostFormat,
                                    vexaDeviceSurfaceBuffer* source) {
  TraceContext& trace = GetCoreTraceContext();
  // The work runs inside the lambda so that an SDK exception thrown by any step ends as the
  // returned status instead of crossing the handle interface.
  return RunEntryPoint(trace, [&] {
    trace.WriteMessage("Export to host. Create (exclusive)");
    trace.WriteSurfaceBuffer("source buffer", source);
    trace.WriteMemoryUsage(0);
    if (!handle || !hostFormat || !source) throw vexaException(VEXA_INVALID_VALUE, "ExportToHost", 15);
    // The constructor writes to this local first, so neither of the caller's outputs is touched if
    // building the export fails.
    vexaSurfaceFormat_t format = VEXA_I8;
    // If the constructor throws, make_unique frees the record's storage. After release the caller
    // owns the record and must give it back through vexaExportToHostDestroy.
    auto record = std::make_unique<vexaExportToHostStruct>(&format, source);
    *handle = record.release();
    *hostFormat = format;
    trace.WritePointer("handle", *handle);
    trace.WriteSurfaceFormat("surface format", format);
    trace.WriteMemoryUsage((*handle)->exporter.GetAllocatedSize());
  });
}

// A null source is refused by the exporter with VEXA_INVALID_VALUE, after the handle check, so a
// bad handle is reported first.
vexaStatus_t vexaExportToHostChangeSourceBuffer(vexaExportToHostHandle_t handle, vexaDeviceSurfaceBuffer* source) {
  TraceContext& trace = GetCoreTraceContext();
  return RunEntryPoint(trace, [&] {
    trace.WriteMessage("Export to host. Change source buffer");
    trace.WritePointer("handle", handle);
    trace.WriteSurfaceBuffer("source buffer", source);
    CheckHandleSignature(handle);
    handle->exporter.ChangeSourceBuffer(source);
  });
}

// Pitch stands between width and height here, and all three are uint32_t, so swapped arguments
// compile without complaint. The call returns after the host rows are complete.
vexaStatus_t vexaExportToHostCopy(vexaExportToHostHandle_t handle, void* destination, uint32_t width, uint32_t pitch,
                                  uint32_t height, const vexaExportParameters_t* parameters) {
  TraceContext& trace = GetCoreTraceContext();
  return RunEntryPoint(trace, [&] {
    trace.WriteMessage("Export to host. Copy");
    trace.WritePointer("handle", handle);
    trace.WritePointer("destination pointer", destination);
    trace.WriteUnsigned("width", width);
    trace.WriteUnsigned("height", height);
    trace.WriteUnsigned("pitch", pitch);
    trace.WritePointer("export parameters", parameters);
    CheckHandleSignature(handle);
    handle->exporter.Copy(destination, width, pitch, height, parameters);
  });
}

// Catches only the SDK exception, and traces nothing.
vexaStatus_t vexaExportToHostGetAllocatedGpuMemorySize(vexaExportToHostHandle_t handle, uint64_t* bytes) {
  // The handle is checked before the output pointer, and *bytes stays unwritten on failure.
  try {
    CheckHandleSignature(handle);
    if (!bytes) throw vexaException(VEXA_INVALID_VALUE, "ExportToHost", 66);
    *bytes = handle->exporter.GetAllocatedSize();
    return VEXA_OK;
  } catch (const vexaException& e) {
    return e.GetStatus();
  }
}

vexaStatus_t vexaExportToHostDestroy(vexaExportToHostHandle_t handle) {
  TraceContext& trace = GetCoreTraceContext();
  return RunEntryPoint(trace, [&] {
    trace.WriteMessage("Export to host. Destroy");
    trace.WritePointer("handle", handle);
    // Memory first, then the signature: a handle that is not live shows 0 bytes.
    trace.WriteMemoryUsage(IsLiveHandle(handle) ? handle->exporter.GetAllocatedSize() : 0);
    // Must come before the delete: a handle that fails the check leaves the lambda here and
    // nothing is released.
    CheckHandleSignature(handle);
    // Frees the export and its intermediate surface, if it has one; the source surface remains the
    // caller's. The handle was passed by value, so the caller's variable keeps its old value.
    delete handle;
    trace.WriteMessage("Export to host. Destroyed.");
    trace.WriteMemoryUsage(0);
  });
}
