// The core's trace entry points.
#include "core/EntryPoint.h"
#include "core/TraceContext.h"
#include "core/TraceFile.h"
#include "core/vexaTrace.h"
#include "core/vexaVersion.h"

vexaStatus_t vexaTraceCreate(const char* path) {
  return RunQuiet([&] {
    TraceContext& core = GetCoreTraceContext();
    // Lines still pending on this thread belong to the old file, if any.
    core.Flush();
    GetTraceFile().Open(path);
    core.WriteNameValue("Product Name", VEXA_PRODUCT_NAME);
    core.WriteNameValue("Product Version", VEXA_PRODUCT_VERSION);
    return VEXA_OK;
  });
}

vexaStatus_t vexaTraceEnable(bool enabled) {
  return RunQuiet([&] { GetCoreTraceContext().SetEnabled(enabled); });
}

vexaStatus_t vexaTraceClose() {
  return RunQuiet([&] {
    GetCoreTraceContext().Flush();
    GetTraceFile().Close();
  });
}
