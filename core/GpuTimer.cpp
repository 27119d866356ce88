#include "core/GpuTimer.h"

#include <memory>

#include "core/CudaHelpers.h"
#include "core/EntryPoint.h"

namespace {

void CheckTimerCall(cudaError_t e, int line, const char* call) {
  ThrowOnCudaError(e, VEXA_INTERNAL_ERROR, "vexaGpuTimer", line, call);
}

}  // namespace

vexaStatus_t vexaGpuTimerCreate(vexaGpuTimer** out) {
  return RunQuiet([&] {
    if (!out) return VEXA_INVALID_VALUE;
    auto timer = std::make_unique<vexaGpuTimer>();
    auto start = std::make_unique<cudaEvent_t>(nullptr);
    auto stop = std::make_unique<cudaEvent_t>(nullptr);
    CheckTimerCall(cudaEventCreate(start.get()), 29, "cudaEventCreate");
    cudaError_t e = cudaEventCreate(stop.get());
    if (e != cudaSuccess) {
      // The first event must not leak when the second cannot be made.
      (void)cudaEventDestroy(*start);
      CheckTimerCall(e, 33, "cudaEventCreate");
    }
    timer->startEvent = start.release();
    timer->stopEvent = stop.release();
    *out = timer.release();
    return VEXA_OK;
  });
}

vexaStatus_t vexaGpuTimerDestroy(vexaGpuTimer* timer) {
  return RunQuiet([&] {
    if (!timer) return VEXA_OK;
    // No signature check of the word itself (a timer is destroyed as it is), but a record that was
    // already destroyed is freed memory and is refused without being read.
    if (!IsRegisteredHandle(timer)) return VEXA_INVALID_HANDLE;
    CheckTimerCall(cudaEventDestroy(*timer->startEvent), 62, "cudaEventDestroy");
    CheckTimerCall(cudaEventDestroy(*timer->stopEvent), 66, "cudaEventDestroy");
    delete timer->startEvent;
    delete timer->stopEvent;
    delete timer;  // clears the signature
    return VEXA_OK;
  });
}

vexaStatus_t vexaGpuTimerStart(vexaGpuTimer* timer) {
  return RunQuiet([&] {
    CheckHandleSignature(timer);
    CheckTimerCall(cudaEventRecord(*timer->startEvent, cudaStreamPerThread), 39, "cudaEventRecord");
  });
}

vexaStatus_t vexaGpuTimerStop(vexaGpuTimer* timer) {
  return RunQuiet([&] {
    CheckHandleSignature(timer);
    CheckTimerCall(cudaEventRecord(*timer->stopEvent, cudaStreamPerThread), 45, "cudaEventRecord");
  });
}

vexaStatus_t vexaGpuTimerGetElapsedTime(vexaGpuTimer* timer, float* milliseconds) {
  return RunQuiet([&] {
    CheckHandleSignature(timer);
    if (!milliseconds) return VEXA_INVALID_VALUE;
    CheckTimerCall(cudaEventSynchronize(*timer->stopEvent), 52, "cudaEventSynchronize");
    CheckTimerCall(cudaEventElapsedTime(milliseconds, *timer->startEvent, *timer->stopEvent), 56,
                   "cudaEventElapsedTime");
    return VEXA_OK;
  });
}
