// The initialisation every codec library does once: bind its trace context to the SDK's trace
// file and write its name and versions to the core trace.
#pragma once

#include "core/TraceContext.h"
#include "core/vexaSdkContext.h"
#include "core/vexaStatus.h"

// VEXA_INVALID_HANDLE when the context is not the SDK's; a thrown SDK exception's status or
// VEXA_UNRECOGNIZED_ERROR; no status line is traced.
vexaStatus_t InitLibrary(vexaSdkContext_t* sdkContext, TraceContext& libraryTrace, const char* libraryName,
                         const char* libraryVersion) noexcept;
