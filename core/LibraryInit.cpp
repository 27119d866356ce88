/*
 * Binds a codec library's trace context to the SDK's core trace, then records the library and
 * product versions there.
 */
#include "core/LibraryInit.h"

#include "core/HandleSignature.h"
#include "core/SdkContext.h"
#include "core/vexaException.h"
#include "core/vexaVersion.h"

vexaStatus_t InitLibrary(vexaSdkContext_t* sdkContext, TraceContext& libraryTrace, const char* libraryName,
                         const char* libraryVersion) noexcept {
  // Checking the handle first means coreTrace is read only from a live context; a null or
  // destroyed one is refused.
  if (!IsLiveHandle(sdkContext)) return VEXA_INVALID_HANDLE;
  try {
    if (sdkContext->coreTrace) libraryTrace.Attach(*sdkContext->coreTrace);
    TraceContext& core = GetCoreTraceContext();
    core.WriteNameValue("Library Name", libraryName);
    core.WriteNameValue("Library Version", libraryVersion);
    core.WriteNameValue("Product Version", VEXA_PRODUCT_VERSION);
    core.Flush();
    return VEXA_OK;
  } catch (const vexaException& e) {
    return e.GetStatus();
  } catch (...) {
    return VEXA_UNRECOGNIZED_ERROR;
  }
}
