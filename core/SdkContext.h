// The SDK context record and the core's process-wide globals.
#pragma once

#include "core/GlobalDeviceState.h"
#include "core/HandleSignature.h"
#include "core/vexaSdkContext.h"

class TraceContext;

struct vexaSdkContext_t : vexaSignature {
  GlobalDeviceState* deviceState = nullptr;
  TraceContext* coreTrace = nullptr;
};

// The one SDK context (valid from first use until exit).
vexaSdkContext_t& GetSdkContextRecord();
