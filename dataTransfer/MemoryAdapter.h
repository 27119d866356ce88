// Base of the import and export objects: size limits, the host format's sample geometry, and the
// one device arena that backs every surface the object owns.
#pragma once

#include <cstdint>

#include "core/DeviceSurfaceBuffer.h"
#include "core/MemSpace.h"
#include "core/SurfaceFormat.h"

class MemoryAdapter {
 public:
  // Largest width and height a transfer object takes.
  static constexpr uint32_t kMaxComponentSize = 65535;

  MemoryAdapter() = default;
  MemoryAdapter(const MemoryAdapter&) = delete;
  MemoryAdapter& operator=(const MemoryAdapter&) = delete;
  // Deletes the surfaces it owns and frees the arena. Never throws: a failed free is traced.
  virtual ~MemoryAdapter();

  // Bytes of the object's single device allocation (0 when it needs none).
  uint64_t GetAllocatedSize() const;

 protected:
  // Checks the maximum size (VEXA_INVALID_SIZE with its trace line) and stores the format's geometry.
  void Init(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight);
  // Reserves the memory of `surface` as the next slice of the arena.
  void ReserveSlice(vexaDeviceSurfaceBuffer* surface);
  // One device allocation for every reserved slice, traced as the requested size and "SUCCESS".
  void AllocateArena();
  // The line "\tUnsupported surface format: <trace name>" to the core trace.
  static void TraceUnsupportedSurface(vexaSurfaceFormat_t format);

  vexaSurfaceFormat_t format_ = VEXA_I8;
  int32_t bytesPerChannel_ = 0;
  int32_t channels_ = 0;
  // Roles per derived class. A surface is deleted with the adapter only when it is owned.
  vexaDeviceSurfaceBuffer* surfaceA_ = nullptr;
  vexaDeviceSurfaceBuffer* surfaceB_ = nullptr;
  bool ownsSurfaceA_ = true;
  MemSpace arena_;
};
