// The SDK context record handed to each library's initialisation (opaque to the caller).
#pragma once

#include "core/vexaStatus.h"

typedef struct vexaSdkContext_t vexaSdkContext_t;

// Stores the address of the process's SDK context in *out. VEXA_OK; VEXA_INVALID_VALUE when out
// is null.
vexaStatus_t vexaGetSdkContext(vexaSdkContext_t** out);
