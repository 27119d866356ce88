#include "demo/EncoderHandleAccess.h"

#include "encoder_j2k/EncoderJ2kHandle.h"

uint64_t GetEncoderAllocatedGpuMemory(vexaEncoderJ2kHandle_t encoder) {
  return encoder && encoder->encoder ? encoder->encoder->GetDeviceMemorySize() : 0;
}

bool IsEncoderMemoryReady(vexaEncoderJ2kHandle_t encoder) {
  return encoder && encoder->encoder && encoder->encoder->IsReady();
}

int32_t GetEncoderBusySlots(vexaEncoderJ2kHandle_t encoder) {
  return encoder && encoder->encoder ? encoder->encoder->GetBusySlotsNumber() : 0;
}
