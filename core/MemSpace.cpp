/*
 * Manages one block of device or host memory shared by many slices. Reserve only adds up sizes and
 * hands out offsets; Allocate or a commit call then obtains the block. A slice finds its address
 * through the arena's base pointer at the time of use, so it can be reserved before any memory
 * exists.
 */
#include "core/MemSpace.h"

#include <limits>

#include "core/CudaHelpers.h"
#include "core/vexaException.h"

void* MemSpaceBuffer::GetPointer() const {
  if (!arenaBase) throw vexaException(VEXA_INTERNAL_ERROR, "MemSpace", 147);
  // An uncommitted arena has no block: the bare offset is no address.
  void* base = *arenaBase;
  if (!base) throw vexaException(VEXA_INTERNAL_ERROR, "MemSpace", 147);
  return static_cast<uint8_t*>(base) + offset;
}

MemSpace::~MemSpace() {
  if (!base) return;
  if (kind_ == Kind::Host) {
    (void)cudaFreeHost(base);
  } else {
    (void)cudaFree(base);
  }
  ClearCudaLastError();
  base = nullptr;
}

MemSpaceBuffer MemSpace::Reserve(uint64_t bytes) {
  // Leaving one alignment unit below the int64_t maximum ensures that rounding up cannot overflow
  // the signed size.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - kSliceAlignment;
  uint64_t current = static_cast<uint64_t>(size);
  if (bytes > kLimit - current) throw vexaException(VEXA_INSUFFICIENT_DEVICE_MEMORY, "MemSpace", 20);
  // Rounds up to whole alignment units, so the next slice starts aligned: with a unit of 256, 300
  // bytes would take 512.
  uint64_t padded = (bytes + kSliceAlignment - 1) / kSliceAlignment * kSliceAlignment;
  MemSpaceBuffer buffer;
  // Stores the address of base, not its value, so slices follow a regrown block; the arena itself
  // must stay at the same address.
  buffer.arenaBase = &base;
  buffer.offset = current;
  buffer.size = bytes;
  size = static_cast<int64_t>(current + padded);
  return buffer;
}

namespace {

void* DeviceAlloc(int64_t bytes) {
  void* block = nullptr;
  cudaError_t e = cudaMalloc(&block, static_cast<size_t>(bytes));
  ThrowOnCudaError(e, VEXA_INSUFFICIENT_DEVICE_MEMORY, "MemSpace", 42, "cudaMalloc");
  return block;
}

void* HostAlloc(int64_t bytes) {
  void* block = nullptr;
  cudaError_t e = cudaHostAlloc(&block, static_cast<size_t>(bytes), cudaHostAllocDefault);
  ThrowOnCudaError(e, VEXA_INSUFFICIENT_HOST_MEMORY, "MemSpace", 26, "cudaHostAlloc");
  return block;
}

}  // namespace

// Unlike Commit, this refuses an arena that already has a block and does not apply minSize.
void MemSpace::Allocate() {
  if (base) throw vexaException(VEXA_INTERNAL_ERROR, "MemSpace", 80);
  if (size == 0) return;
  base = DeviceAlloc(size);
  committed = size;
  kind_ = Kind::Device;
}

void MemSpace::Commit(Kind kind, bool allowGrow) {
  if (base) {
    if (size < minSize) size = minSize;
    if (committed >= size) return;  // an arena never shrinks
    if (!allowGrow) throw vexaException(VEXA_INSUFFICIENT_DEVICE_MEMORY, "MemSpace2", 67);
    // The old block is released before the larger one is requested, so its contents are lost, and
    // a failed allocation leaves the arena without a block.
    if (kind == Kind::Host) {
      ReleaseHost();
    } else {
      ReleaseDevice();
    }
  } else {
    if (size == 0) return;
    if (size < minSize) size = minSize;
  }
  base = kind == Kind::Host ? HostAlloc(size) : DeviceAlloc(size);
  committed = size;
  kind_ = kind;
}

void MemSpace::CommitDevice(bool allowGrow) { Commit(Kind::Device, allowGrow); }

void MemSpace::CommitHost() { Commit(Kind::Host, true); }

void MemSpace::ReleaseDevice() {
  if (!base) return;
  void* block = base;
  // Forgotten before the call: a failed free must not be retried at destruction.
  base = nullptr;
  committed = 0;
  kind_ = Kind::None;
  ThrowOnCudaError(cudaFree(block), VEXA_INTERNAL_ERROR, "MemSpace", 49, "cudaFree");
}

void MemSpace::ReleaseHost() {
  if (!base) return;
  void* block = base;
  base = nullptr;
  committed = 0;
  kind_ = Kind::None;
  ThrowOnCudaError(cudaFreeHost(block), VEXA_INTERNAL_ERROR, "MemSpace", 33, "cudaFreeHost");
}
