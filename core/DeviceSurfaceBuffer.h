// A two-dimensional image in device memory, handed between the transfer library, the codecs and
// the program.
#pragma once

#include <cstdint>

#include "core/MemSpace.h"
#include "core/SurfaceFormat.h"
#include "core/vexaDeviceSurface.h"

struct vexaDeviceSurfaceBuffer {
  uint8_t isDirect = 0;        // memory at directPointer (else a slice of an arena)
  MemSpaceBuffer arenaSlice;   // used when !isDirect
  void* directPointer = nullptr;
  vexaSurfaceFormat_t format = VEXA_I8;
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  uint32_t maxPitch = 0;
  uint32_t pitchAlignment = 4;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;  // row bytes of the current image (of one plane for the planar formats)
  float bytesPerSample = 0.0f;
  uint32_t channels = 0;

  // Describes a maxWidth x maxHeight image of `format`, current size = maximum, no memory.
  void Init(uint32_t maxWidth, uint32_t maxHeight, vexaSurfaceFormat_t format);
  // Sets the current size; above the maximum throws vexaException(VEXA_INVALID_SIZE,
  // "vexaDeviceSurfaceBuffer", 106) and changes nothing.
  void SetSize(uint32_t width, uint32_t height);
  // Device address of the image (arena slices: VEXA_INTERNAL_ERROR without a committed arena).
  void* GetPointer() const;
  // Bytes of the whole image at its maximum size (all planes), 64-bit.
  uint64_t GetMaxBytes() const;
};
