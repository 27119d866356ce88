/*
 * Describes a device image by format, size and pitch and resolves its address from either a direct
 * pointer or an arena slice. Init fixes the maximum size, and SetSize then moves the current size
 * within it.
 */
#include "core/DeviceSurfaceBuffer.h"

#include "core/vexaException.h"

void vexaDeviceSurfaceBuffer::Init(uint32_t maxW, uint32_t maxH, vexaSurfaceFormat_t f) {
  format = f;
  maxWidth = width = maxW;
  maxHeight = height = maxH;
  maxPitch = pitch = GetSurfacePitch(f, maxW);
  pitchAlignment = GetPitchAlignment();
  bytesPerSample = static_cast<float>(GetSurfaceBytesPerChannel(f));
  channels = GetSurfaceChannels(f);
  isDirect = 0;
  directPointer = nullptr;
  arenaSlice = MemSpaceBuffer{};
}

void vexaDeviceSurfaceBuffer::SetSize(uint32_t w, uint32_t h) {
  if (w > maxWidth || h > maxHeight) throw vexaException(VEXA_INVALID_SIZE, "vexaDeviceSurfaceBuffer", 106);
  width = w;
  height = h;
  // Only the current pitch follows the new width; maxPitch keeps the value set by Init.
  pitch = GetSurfacePitch(format, w);
}

void* vexaDeviceSurfaceBuffer::GetPointer() const { return isDirect ? directPointer : arenaSlice.GetPointer(); }

uint64_t vexaDeviceSurfaceBuffer::GetMaxBytes() const {
  uint64_t bytes = GetSurfaceBufferSize(format, maxWidth, maxHeight);
  // When the format's size function gives 0, the size falls back to pitch times height, widened
  // first so the product is 64-bit.
  return bytes != 0 ? bytes : uint64_t{maxPitch} * maxHeight;
}

vexaStatus_t vexaDeviceSurfaceBufferStubCreate(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
                                               vexaDeviceSurfaceBuffer** out) {
  if (!out) return VEXA_INVALID_VALUE;
  try {
    auto* surface = new vexaDeviceSurfaceBuffer;
    surface->Init(maxWidth, maxHeight, ToPlanarSurfaceFormat(format));
    *out = surface;
    return VEXA_OK;
  } catch (...) {
    return VEXA_UNRECOGNIZED_ERROR;
  }
}

// Deletes the record but not the memory behind directPointer. Clearing the caller's pointer makes
// a repeated call harmless.
vexaStatus_t vexaDeviceSurfaceBufferStubDestroy(vexaDeviceSurfaceBuffer** surface) {
  if (!surface) return VEXA_OK;
  delete *surface;
  *surface = nullptr;
  return VEXA_OK;
}
