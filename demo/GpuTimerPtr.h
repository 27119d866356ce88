// A GPU timer handle that destroys itself.
#pragma once
#include <memory>

#include "core/vexaGpuTimer.h"

struct GpuTimerDeleter {
  void operator()(vexaGpuTimer* timer) const { vexaGpuTimerDestroy(timer); }
};
using GpuTimerPtr = std::unique_ptr<vexaGpuTimer, GpuTimerDeleter>;
