// The core's process-wide objects, built together on first use in one fixed order and destroyed
// in reverse at exit, whichever translation unit reaches them first:
// device state, trace file, core context (bound to the file), encoder and decoder contexts
// (unbound, own tables), SDK context. At exit the library contexts detach first, then the core
// context, whose last reference closes a file still open.
#include "core/GlobalDeviceState.h"
#include "core/SdkContext.h"
#include "core/TraceContext.h"
#include "core/TraceFile.h"

namespace {

struct CoreGlobals {
  GlobalDeviceState globalDeviceState;
  TraceFile traceFile;
  TraceContext coreTraceContext{&traceFile};
  TraceContext encoderTraceContext{TraceContext::OwnTable{}};
  TraceContext decoderTraceContext{TraceContext::OwnTable{}};
  vexaSdkContext_t sdkContext;

  CoreGlobals() {
    sdkContext.deviceState = &globalDeviceState;
    sdkContext.coreTrace = &coreTraceContext;
  }
};

CoreGlobals& Globals() {
  static CoreGlobals globals;
  return globals;
}

}  // namespace

GlobalDeviceState& GetGlobalDeviceState() { return Globals().globalDeviceState; }
TraceFile& GetTraceFile() { return Globals().traceFile; }
TraceContext& GetCoreTraceContext() { return Globals().coreTraceContext; }
TraceContext& GetEncoderTraceContext() { return Globals().encoderTraceContext; }
TraceContext& GetDecoderTraceContext() { return Globals().decoderTraceContext; }
vexaSdkContext_t& GetSdkContextRecord() { return Globals().sdkContext; }

vexaStatus_t vexaGetSdkContext(vexaSdkContext_t** out) {
  if (!out) return VEXA_INVALID_VALUE;
  CoreGlobals& g = Globals();
  g.sdkContext.deviceState = &g.globalDeviceState;
  g.sdkContext.coreTrace = &g.coreTraceContext;
  *out = &g.sdkContext;
  return VEXA_OK;
}
