// The core's trace functions: the trace file is written only after vexaTraceCreate succeeded.
#pragma once

#include "core/vexaStatus.h"

// Opens (truncating) the trace file and writes the product's name and version. VEXA_OK;
// VEXA_IO_ERROR when the file cannot be opened
// (also for a null path; no trace is written then). A file already open is closed first.
vexaStatus_t vexaTraceCreate(const char* path);
// Sets the core context's enabled flag (informational: writing depends only on an open file).
vexaStatus_t vexaTraceEnable(bool enabled);
// Flushes the calling thread's pending lines and closes the file; does nothing without one. VEXA_OK.
vexaStatus_t vexaTraceClose();
