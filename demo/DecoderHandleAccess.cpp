/*
 * Reads memory and slot figures from the decoder behind a handle. Every query goes through
 * DecoderOf and answers 0 when there is no decoder.
 */
#include "demo/DecoderHandleAccess.h"

#include "decoder_j2k/DecoderJ2kHandle.h"

namespace {

// Tests for null before asking IsLiveHandle; a handle that is not live gives no decoder.
const Decoder_J2K* DecoderOf(vexaDecoderJ2kHandle_t handle) {
  return handle && IsLiveHandle(handle) ? handle->decoder.get() : nullptr;
}

}  // namespace

uint64_t GetDecoderAllocatedGpuMemory(vexaDecoderJ2kHandle_t decoder) {
  const Decoder_J2K* d = DecoderOf(decoder);
  return d ? d->GetAllocatedDeviceMemory() : 0;
}

uint32_t GetDecoderSlotCount(vexaDecoderJ2kHandle_t decoder) {
  const Decoder_J2K* d = DecoderOf(decoder);
  return d ? d->GetSlotCount() : 0;
}

// A result of 0 also means a free slot, so it does not prove that the handle is valid.
int32_t GetDecoderSlotState(vexaDecoderJ2kHandle_t decoder, uint32_t i) {
  const Decoder_J2K* d = DecoderOf(decoder);
  return d ? d->GetSlotState(i) : 0;
}

uint32_t GetDecoderFreeSlotCount(vexaDecoderJ2kHandle_t decoder) {
  const Decoder_J2K* d = DecoderOf(decoder);
  if (!d) return 0;
  uint32_t free = 0;
  for (uint32_t i = 0; i < d->GetSlotCount(); ++i) free += d->GetSlotState(i) == 0 ? 1 : 0;
  return free;
}
