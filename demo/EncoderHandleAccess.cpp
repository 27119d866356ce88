/*
 * Forwards questions about an encoder handle to the object inside it. Both the handle and its
 * inner pointer are tested first, so a handle that holds no encoder answers 0 or false just as a
 * null one does.
 */
#include "demo/EncoderHandleAccess.h"

#include "encoder_j2k/EncoderJ2kHandle.h"

uint64_t GetEncoderAllocatedGpuMemory(vexaEncoderJ2kHandle_t encoder) {
  return encoder && encoder->encoder ? encoder->encoder->GetDeviceMemorySize() : 0;
}

bool IsEncoderMemoryReady(vexaEncoderJ2kHandle_t encoder) {
  return encoder && encoder->encoder && encoder->encoder->IsReady();
}

uint64_t GetEncoderMaxOutputSize(vexaEncoderJ2kHandle_t encoder, uint64_t commentBytes) {
  return encoder && encoder->encoder ? encoder->encoder->GetMemorySpace().GetMaxCodestreamSize(commentBytes) : 0;
}

int32_t GetEncoderBusySlots(vexaEncoderJ2kHandle_t encoder) {
  return encoder && encoder->encoder ? encoder->encoder->GetBusySlotsNumber() : 0;
}
