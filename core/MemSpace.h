// Reserve-then-commit memory arenas.
//
// Buffers are reserved as offsets (each slice's size rounded up to 128 bytes, so slices start
// at multiples of 128 and never overlap), then the arena is backed by one device or page-locked
// host allocation. A MemSpaceBuffer resolves to an address at each use through the arena's base
// cell, so it follows a reallocation. All sizes and offsets are 64-bit.
#pragma once

#include <cstdint>

#include "core/vexaHostMemory.h"

struct MemSpaceBuffer {
  void* const* arenaBase = nullptr;  // the arena's base field (not the block)
  uint64_t offset = 0;
  uint64_t size = 0;

  // The arena's current base plus offset. Throws vexaException(VEXA_INTERNAL_ERROR, "MemSpace", 147)
  // without an arena, or when the arena is not committed (no block to point into).
  void* GetPointer() const;
};

class MemSpace {
 public:
  static constexpr uint64_t kSliceAlignment = 128;

  MemSpace() = default;
  // Slices point at this object's base field: an arena is neither copied nor moved.
  MemSpace(const MemSpace&) = delete;
  MemSpace& operator=(const MemSpace&) = delete;
  // Frees a block its owner did not release (errors ignored; never throws).
  ~MemSpace();

  // Reserves `bytes` at the current size; throws VEXA_INSUFFICIENT_DEVICE_MEMORY ("MemSpace") when
  // the size would overflow.
  MemSpaceBuffer Reserve(uint64_t bytes);
  // Starts a new layout (size 0) keeping the committed block, which a later commit reuses if large enough.
  void ResetReservation() noexcept { size = 0; }

  // One-shot device commit. VEXA_INTERNAL_ERROR (line 80) when already committed;
  // VEXA_INSUFFICIENT_DEVICE_MEMORY (line 42) when cudaMalloc fails.
  void Allocate();
  // Device commit keeping a block that is large enough (an arena never shrinks). Growing needs
  // allowGrow (else VEXA_INSUFFICIENT_DEVICE_MEMORY, "MemSpace2", 67). A failed allocation leaves
  // base null (and clears CUDA's last error); the caller may reserve less and commit again.
  void CommitDevice(bool allowGrow);
  // The same for page-locked host memory, always allowed to grow (VEXA_INSUFFICIENT_HOST_MEMORY).
  void CommitHost();
  // Free the block (VEXA_INTERNAL_ERROR on a failed free); base null afterwards.
  void ReleaseDevice();
  void ReleaseHost();

  void* base = nullptr;   // committed block, or null
  int64_t size = 0;       // bytes reserved so far: what the next commit allocates
  int64_t minSize = 0;    // lower bound for the committed size (set by the codecs)
  int64_t committed = 0;  // size of the block at base

 private:
  enum class Kind : uint8_t { None, Device, Host };
  void Commit(Kind kind, bool allowGrow);
  Kind kind_ = Kind::None;
};
