// Host image to device surface in the layout the codecs read.
#pragma once

#include <cstdint>

#include "dataTransfer/MemoryAdapter.h"

// Surface A is the intermediate surface (null when the host layout needs no conversion), surface B
// the primary surface handed to the caller; both are owned and live in one device allocation.
// One object is used by one thread at a time; all its GPU work runs on the calling thread's
// per-thread default stream.
class DataImport : public MemoryAdapter {
 public:
  // Builds the surfaces for host `format` and allocates their memory. Throws vexaException:
  // VEXA_INVALID_SIZE (maximum above 65535), VEXA_UNSUPPORTED_SURFACE (no device layout for the
  // format), VEXA_INSUFFICIENT_DEVICE_MEMORY. `*primaryOut` is written only on success.
  DataImport(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
             vexaDeviceSurfaceBuffer** primaryOut);

  // Queues the copy of `height` rows of the host image (rows `pitch` bytes apart) and its
  // conversion; returns without waiting. Throws VEXA_INVALID_SIZE (larger than the maximum,
  // before anything is copied), VEXA_EXECUTION_FAILURE (copy), VEXA_INTERNAL_ERROR (launch).
  void Copy(const void* source, uint32_t width, uint32_t pitch, uint32_t height);

  vexaDeviceSurfaceBuffer* GetPrimary() const { return surfaceB_; }
  vexaDeviceSurfaceBuffer* GetIntermediate() const { return surfaceA_; }
};
