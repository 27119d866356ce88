// Every working buffer of one decoder: one device arena and one page-locked host arena, laid
// out buffer by buffer for the image at hand and committed with one allocation each, the
// decoder's output surface record, the decode slots, and the choice of how many tiles of an
// image are decoded at once (tiles in flight).
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "core/MemSpace.h"
#include "core/SurfaceFormat.h"
#include "core/TraceContext.h"
#include "decoder_j2k/DecoderJ2kParameters.h"
#include "decoder_j2k/DecoderJ2kSlot.h"

struct vexaDeviceSurfaceBuffer;

// What a layout is sized for. All counts are 64-bit or bounded by the codestream's limits.
struct DecoderJ2kGeometry {
  uint32_t width = 0, height = 0;          // image size (largest component)
  uint32_t tileWidth = 0, tileHeight = 0;  // tile size clamped to the image
  uint32_t planes = 0;                     // coefficient planes of one tile in flight
  uint64_t tiles = 1;                      // tiles of the image
  uint64_t codeblocksPerTile = 0;          // upper bound of the code-blocks of one tile
  uint64_t gatherBytes = 0;                // gather buffer bytes of one slot
};

class DecoderJ2kMemorySpace {
 public:
  static constexpr uint64_t kUnlimited = ~uint64_t{0};
  static constexpr uint64_t kPaletteTableBytes = 3 * 4096 * 4;

  explicit DecoderJ2kMemorySpace(std::unique_ptr<DecoderJ2kParameters> parameters);
  // Never throws; a failed release is ignored.
  ~DecoderJ2kMemorySpace();
  DecoderJ2kMemorySpace(const DecoderJ2kMemorySpace&) = delete;
  DecoderJ2kMemorySpace& operator=(const DecoderJ2kMemorySpace&) = delete;

  // The geometry the image information describes (creation-time planning): tile size clamped to
  // W x H, the estimated code-blocks of a tile, gather bytes from the stream size.
  static DecoderJ2kGeometry GeometryFromImageInfo(const vexaJ2kImageInfo_t& info, uint32_t W, uint32_t H,
                                                  uint32_t channels, uint64_t streamBytes);

  // Plans tiles in flight, lays out and commits both arenas for `geometry` and `slotCount`
  // slots, and makes or keeps the output surface record of `format`. A block that is large
  // enough is kept; a larger one needs allowGrowth. Throws VEXA_INVALID_VALUE,
  // VEXA_INSUFFICIENT_DEVICE_MEMORY (nothing fits even with one tile in flight, or growth
  // refused: the block is then kept), VEXA_INSUFFICIENT_HOST_MEMORY. Any other failure of the
  // device commit returns null with *committed 0. ready is clear during and after a failure.
  vexaDeviceSurfaceBuffer* Allocate(const DecoderJ2kGeometry& geometry, vexaSurfaceFormat_t format,
                                    uint32_t slotCount, vexaDeviceSurfaceBuffer** outputSurface, bool allowGrowth,
                                    uint8_t* committed, uint8_t* surfaceCreated);

  // Device bytes of the layout of `geometry` with tilesInFlight tiles in flight (0: all).
  uint64_t EstimateSize(const DecoderJ2kGeometry& geometry, vexaSurfaceFormat_t format, uint32_t slotCount,
                        uint64_t tilesInFlight) const;

  // Largest width and height of the output surface that Allocate leaves for `geometry` in
  // `format`: the current surface when it is large enough, else the maximum window (when set)
  // or the image.
  void PlanOutputSurface(const DecoderJ2kGeometry& geometry, vexaSurfaceFormat_t format, uint32_t* width,
                         uint32_t* height) const;

  // Makes slot's tile readers number at least n (new readers for the new positions).
  static void EnsureTileReaders(DecoderJ2kSlot& slot, size_t n);

  bool IsReady() const { return ready != 0; }
  uint64_t GetDeviceMemorySize() const { return static_cast<uint64_t>(deviceArena.committed); }

  MemSpace deviceArena;
  MemSpace hostArena;
  vexaSurfaceFormat_t surfaceFormat = VEXA_I8;
  uint32_t slotCount = 0;
  uint32_t maxWidth = 0, maxHeight = 0;
  uint32_t maxDepth = 0;
  uint64_t deviceBytes = 0;
  uint64_t freeMemory = 0;
  uint64_t availableMemory = kUnlimited;
  int32_t tilesInFlight = 1;
  uint8_t ready = 0;
  DecoderJ2kGeometry layout;  // what the committed buffers are laid out for
  vexaDeviceSurfaceBuffer* outputSurface = nullptr;
  MemSpaceBuffer codeblockRecordsHost, codeblockRecordsDevice;
  uint64_t codeblockRecordCapacity = 0;  // records of all slots
  MemSpaceBuffer paletteTables;
  std::vector<DecoderJ2kSlot> slots;
  std::unique_ptr<DecoderJ2kParameters> parameters;
  TraceContext traceContext;

 private:
  void PlanAvailableMemory();
  int32_t PlanTilesInFlight(const DecoderJ2kGeometry& g, vexaSurfaceFormat_t format);
  void PrepareOutputSurface(const DecoderJ2kGeometry& g, vexaSurfaceFormat_t format, uint8_t* surfaceCreated);
  // Lays out every buffer after the output surface; returns the device bytes.
  uint64_t ReserveBuffers(const DecoderJ2kGeometry& g);
  // The retry loop of the device commit, the plane clearing and the host commit; false when
  // the device commit failed otherwise than for memory.
  bool CommitLayout(const DecoderJ2kGeometry& g, bool allowGrowth);
  void TraceCommitFailure(const class vexaException& e);

  // Records replaced by a larger or different surface; kept valid for whoever was given them.
  std::vector<std::unique_ptr<vexaDeviceSurfaceBuffer>> retiredSurfaces_;
  std::unique_ptr<vexaDeviceSurfaceBuffer> ownedSurface_;
};

// Tile count along one side: 1 when the tile covers the extent, else ceil(extent / tile).
uint64_t GetDecoderTilesAlong(uint64_t extent, uint64_t tile);
