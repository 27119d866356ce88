// GPU interval timer over two CUDA events on the calling thread's per-thread default stream.
// A timer is used by one thread at a time. These functions write no trace lines.
#pragma once

#include "core/vexaStatus.h"

struct vexaGpuTimer;

// VEXA_OK with *out set; VEXA_INTERNAL_ERROR when an event cannot be created (*out unchanged);
// VEXA_INVALID_VALUE for a null out.
vexaStatus_t vexaGpuTimerCreate(vexaGpuTimer** out);
// VEXA_OK (also for null); VEXA_INVALID_HANDLE for a timer already destroyed;
// VEXA_INTERNAL_ERROR when an event cannot be destroyed (nothing released then).
vexaStatus_t vexaGpuTimerDestroy(vexaGpuTimer* timer);
// Record the start / stop event. VEXA_INVALID_HANDLE; VEXA_INTERNAL_ERROR.
vexaStatus_t vexaGpuTimerStart(vexaGpuTimer* timer);
vexaStatus_t vexaGpuTimerStop(vexaGpuTimer* timer);
// Waits for the stop event and gives the time between the last start and stop in milliseconds.
// VEXA_INVALID_HANDLE; VEXA_INVALID_VALUE (null milliseconds); VEXA_INTERNAL_ERROR (a failed wait or
// query, for instance before both events were recorded).
vexaStatus_t vexaGpuTimerGetElapsedTime(vexaGpuTimer* timer, float* milliseconds);
