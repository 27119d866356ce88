// Device surface (typically the decoder's output) to an interleaved host image.
#pragma once

#include <cstdint>

#include "core/vexaException.h"
#include "dataTransfer/MemoryAdapter.h"
#include "dataTransfer/vexaDataTransfer.h"

// Surface A is the caller's source surface (never owned, never deleted here); surface B the owned
// interleaved intermediate surface, present only for planar sources. The RGB-to-BGR conversion
// works in place on the source surface, so two exports must not convert one surface at a time.
class DataExport : public MemoryAdapter {
 public:
  // Throws VEXA_INVALID_SIZE, VEXA_UNSUPPORTED_SURFACE, VEXA_INSUFFICIENT_DEVICE_MEMORY;
  // `*hostFormatOut` is written only on success.
  DataExport(vexaSurfaceFormat_t* hostFormatOut, vexaDeviceSurfaceBuffer* source);
  ~DataExport() override;

  // Points the export at another surface of the same maximum size and format.
  void ChangeSourceBuffer(vexaDeviceSurfaceBuffer* newSource);

  // Copies the source's current image into `destination` (rows `pitch` bytes apart) and waits for
  // the calling thread's per-thread default stream. `width` and `height` must equal the source's
  // current size. `parameters` may be null (no conversion).
  void Copy(void* destination, uint32_t width, uint32_t pitch, uint32_t height,
            const vexaExportParameters_t* parameters);

  vexaSurfaceFormat_t GetHostFormat() const;
  vexaDeviceSurfaceBuffer* GetSource() const { return surfaceA_; }

 private:
  // Traces a failed copy or synchronisation (status, CUDA error, whether a call is named) as its
  // own block and throws a copy of it on.
  [[noreturn]] static void RethrowCopyFailure(const vexaException& e);
};
