/*
 * Common base of the import and export: it owns the surface records and the single device
 * allocation behind them. A derived constructor calls Init, then ReserveSlice for each surface it
 * owns, then AllocateArena once. The destructor also cleans up when such a constructor throws
 * halfway.
 */
#include "dataTransfer/MemoryAdapter.h"

#include "core/TraceContext.h"
#include "core/vexaException.h"

MemoryAdapter::~MemoryAdapter() {
  if (ownsSurfaceA_) delete surfaceA_;
  delete surfaceB_;
  try {
    arena_.ReleaseDevice();
  } catch (const vexaException& e) {
    // A destructor runs inside destroy calls and failed creations: report and go on.
    GetCoreTraceContext().WriteStatus("cudaFree", e.GetStatus());
  } catch (...) {
  }
}

uint64_t MemoryAdapter::GetAllocatedSize() const { return static_cast<uint64_t>(arena_.committed); }

void MemoryAdapter::Init(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight) {
  // The limit itself is accepted: 65535 passes and 65536 is refused.
  if (maxWidth > kMaxComponentSize) {
    GetCoreTraceContext().WriteMessage("MaxWidth exceeds max component width");
    throw vexaException(VEXA_INVALID_SIZE, "Checks", 49);
  }
  if (maxHeight > kMaxComponentSize) {
    GetCoreTraceContext().WriteMessage("MaxHeight exceeds max component height");
    throw vexaException(VEXA_INVALID_SIZE, "Checks", 57);
  }
  format_ = format;
  channels_ = static_cast<int32_t>(GetSurfaceChannels(format));
  bytesPerChannel_ = static_cast<int32_t>(GetSurfaceBytesPerChannel(format));
}

void MemoryAdapter::ReserveSlice(vexaDeviceSurfaceBuffer* surface) {
  // Formats 0 to 9 report no buffer size of their own; they take row bytes times height.
  uint64_t bytes = GetSurfaceBufferSize(surface->format, surface->maxWidth, surface->maxHeight);
  // A pitch of 2048 and a maxHeight of 1080 reserve 2211840 bytes; the product is formed in 64
  // bits.
  if (bytes == 0) bytes = uint64_t{GetSurfacePitch(surface->format, surface->maxWidth)} * surface->maxHeight;
  surface->arenaSlice = arena_.Reserve(bytes);
}

void MemoryAdapter::AllocateArena() {
  TraceContext& trace = GetCoreTraceContext();
  // Traced and flushed before the attempt, so the requested size is on record even if Allocate
  // throws. 1536 bytes appear as 1.5.
  trace.WriteFloat("cudaMalloc. Requested size, KB", static_cast<float>(arena_.size) / 1024.0f);
  trace.Flush();
  arena_.Allocate();
  trace.WriteMessage("\tcudaMalloc: SUCCESS");
  trace.Flush();
}

void MemoryAdapter::TraceUnsupportedSurface(vexaSurfaceFormat_t format) {
  GetCoreTraceContext().WriteSurfaceFormat("Unsupported surface format", format);
}
