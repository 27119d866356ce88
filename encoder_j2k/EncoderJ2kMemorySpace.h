// Every working buffer of one encoder: one device arena and one page-locked host arena,
// reserved buffer by buffer and committed with one allocation each, and the choice of how
// many tiles of an image go through the GPU together (tiles per pass).
#pragma once

#include <stdint.h>

#include <vector>

#include "core/MemSpace.h"
#include "core/TraceContext.h"
#include "encoder_j2k/EncoderJ2kSlot.h"
#include "encoder_j2k/vexaEncoderJ2kRecords.h"

class EncoderJ2kMemorySpace {
 public:
  static constexpr uint64_t kUnlimited = ~uint64_t{0};

  explicit EncoderJ2kMemorySpace(const vexaEncoderJ2kStaticParameters_t& staticParameters);
  ~EncoderJ2kMemorySpace();
  EncoderJ2kMemorySpace(const EncoderJ2kMemorySpace&) = delete;
  EncoderJ2kMemorySpace& operator=(const EncoderJ2kMemorySpace&) = delete;

  // Plans tiles per pass, reserves and commits both arenas (retrying the device commit with
  // fewer tiles per pass) and prepares every slot. ready is 0 at entry and 1 on success.
  // Throws VEXA_INVALID_VALUE, VEXA_INSUFFICIENT_DEVICE_MEMORY, VEXA_INSUFFICIENT_HOST_MEMORY;
  // a device commit failing otherwise returns with ready 0.
  void Allocate(const vexaEncoderJ2kStaticParameters_t& staticParameters, uint32_t maxWidth, uint32_t maxHeight,
                uint32_t components, uint32_t bitDepth, uint32_t slotCount, uint8_t* ready);

  // Reserves every buffer for the current tiles per pass; returns the device bytes.
  uint64_t ReserveBuffers(uint32_t width, uint32_t height, uint32_t components, uint32_t bitDepth,
                          int32_t tileWidth, int32_t tileHeight, bool lossless, int32_t cbw, int32_t cbh,
                          int32_t levelsPlusOne);

  // Device bytes for tilesPerPass tiles per pass (only steers the choice of tiles per pass).
  uint64_t EstimateSize(uint32_t width, uint32_t height, uint32_t components, uint32_t bitDepth,
                        int32_t tileWidth, int32_t tileHeight, int32_t tilesPerPass, int32_t cbw, int32_t cbh,
                        float maxQuality, bool lossless, int32_t levelsPlusOne) const;

  // Bytes that hold any codestream (JP2 header included) of an image the buffers were reserved
  // for, with a comment of commentBytes: each tile's coded data is capped by its gather buffer,
  // to which come the main header, the tile-part headers and the packet headers. 0 before an
  // allocation.
  uint64_t GetMaxCodestreamSize(uint64_t commentBytes) const;

  bool IsReady() const { return ready_ != 0; }
  uint64_t GetDeviceMemorySize() const { return static_cast<uint64_t>(deviceArena.committed); }
  int32_t GetTilesPerPass() const { return tilesPerPass; }
  uint64_t GetAvailableMemory() const { return availableMemory; }

  // The cudaFree / cudaFreeHost result of the destructor's releases is not thrown; the
  // owner may release first to see it (VEXA_INTERNAL_ERROR).
  void Release();

  MemSpace deviceArena;
  MemSpace hostArena;
  uint32_t slotCount = 0;
  uint32_t maxWidth = 0, maxHeight = 0, components = 0, bitDepth = 0;
  float maxQuality = 0.0f;
  uint64_t deviceBytes = 0;
  uint64_t freeMemory = 0;
  uint64_t availableMemory = kUnlimited;
  int32_t tilesPerPass = 1;
  MemSpaceBuffer hostPools, devicePools;
  std::vector<EncoderJ2kSlot> slots;
  vexaEncoderJ2kStaticParameters_t staticParameters{};
  TraceContext trace;

 private:
  void QueryFreeMemory();
  uint8_t ready_ = 0;
};

// Tile count along one side: 1 when the tile covers the image, else ceil(extent / tile).
int64_t GetTilesAlong(int64_t extent, int64_t tile);
// Tiles the buffers are sized for: no more than a codestream can hold (kMaxTileCount), since an
// image that needs more is refused when it is encoded.
int64_t GetCodableTiles(int64_t width, int64_t height, int64_t tileWidth, int64_t tileHeight);
// Code-block size exponent: 8 -> 3, 16 -> 4, 64 -> 6, anything else -> 5 (32).
int32_t GetCodeblockExponent(int32_t size);
