// Live-handle marking shared by every SDK handle (encoder, decoder, import, export, GPU timer)
// and by the SDK context.
//
// Every handle record derives from vexaSignature. Construction stores the valid-handle value and
// registers the record's address as live; destruction clears the word and unregisters it. The
// check consults the registry before reading the word, so a null, foreign or already destroyed
// (freed) handle is rejected without reading through it.
#pragma once

#include <cstdint>

struct vexaSignature {
  static constexpr uint32_t kValidHandle = 0x56584131u;  // any fixed non-zero value

  vexaSignature() noexcept;
  vexaSignature(const vexaSignature&) noexcept;  // a copy is a live record of its own
  vexaSignature& operator=(const vexaSignature&) noexcept { return *this; }
  ~vexaSignature();

  uint32_t signature;
};

// Throws vexaException(VEXA_INVALID_HANDLE, "HandleSignature", 25) unless `handle` is a live
// record whose signature word holds the valid-handle value. Thread-safe.
void CheckHandleSignature(const vexaSignature* handle);

// True for a live record with the valid word (the same test without throwing).
bool IsLiveHandle(const vexaSignature* handle) noexcept;

// True while the record exists (constructed and not yet destroyed), whatever its word holds.
bool IsRegisteredHandle(const vexaSignature* handle) noexcept;
