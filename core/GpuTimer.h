// The GPU timer handle record.
#pragma once

#include "core/HandleSignature.h"
#include "core/vexaGpuTimer.h"
#include "platform/cuda/vexa_cuda.h"

struct vexaGpuTimer : vexaSignature {
  cudaEvent_t* startEvent = nullptr;  // separately allocated cells
  cudaEvent_t* stopEvent = nullptr;
};
