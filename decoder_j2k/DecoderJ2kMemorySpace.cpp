/*
 * Sizes and commits one decoder's working memory, planning first and allocating last. Allocate
 * checks its arguments, reads the memory budget, picks a tiles-in-flight count from it and settles
 * the output surface record. CommitLayout then reserves the slices and commits the device arena,
 * retrying with fewer tiles when memory runs short, and commits the host arena last. EstimateSize
 * and ReserveBuffers describe the same layout, one as a sum and one as slices, so a buffer changed
 * in one must change in the other. ready turns 1 only after both arenas are committed.
 */
#include "decoder_j2k/DecoderJ2kMemorySpace.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/CudaHelpers.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/GlobalDeviceState.h"
#include "core/vexaException.h"
#include "decoder_j2k/BitStreamReader.h"
#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/CodeblockDeviceInfo.h"
#include "decoder_j2k/DecoderJ2kImageGeometry.h"
#include "platform/nvml/vexa_nvml.h"

namespace {

constexpr uint64_t kReservedFreeMemory = 0x17200000;  // 370 MiB left to everything else
constexpr uint64_t kLimitMargin = 0x4600000;          // 70 MiB of a memory limit not planned with
constexpr uint64_t kMaxTileCountInFlight = 65535;     // no codestream has more tiles

uint64_t Round128(uint64_t v) { return (v + 127) / 128 * 128; }
uint64_t Round256(uint64_t v) { return (v + 255) / 256 * 256; }

// a * b, saturated: a saturated size can never be committed, so it fails cleanly.
uint64_t Mul(uint64_t a, uint64_t b) {
  // Dividing first detects the overflow without causing it: a = 2^40 and b = 2^30 would need 2^70,
  // but kUnlimited / a is 2^24 - 1, less than b, so the result is kUnlimited / 2, which equals
  // INT64_MAX.
  if (a != 0 && b > DecoderJ2kMemorySpace::kUnlimited / a) return DecoderJ2kMemorySpace::kUnlimited / 2;
  return a * b;
}

uint64_t Add(uint64_t a, uint64_t b) {
  return a > DecoderJ2kMemorySpace::kUnlimited / 2 - b ? DecoderJ2kMemorySpace::kUnlimited / 2 : a + b;
}

uint64_t SurfaceBytes(vexaSurfaceFormat_t format, uint32_t w, uint32_t h) {
  const uint64_t whole = GetSurfaceBufferSize(format, w, h);
  // A whole size of 0 falls back to pitch times rows, with the pitch widened first so that the
  // product is formed in 64 bits.
  return whole != 0 ? whole : uint64_t{GetSurfacePitch(format, w)} * h;
}

}  // namespace

uint64_t GetDecoderTilesAlong(uint64_t extent, uint64_t tile) {
  // An unset tile size of 0 counts as one tile, which also keeps the division below from dividing
  // by zero. An extent of 1000 with tiles of 256 gives 1255 / 256 = 4.
  if (tile == 0 || tile >= extent) return 1;
  return (extent + tile - 1) / tile;
}

DecoderJ2kMemorySpace::DecoderJ2kMemorySpace(std::unique_ptr<DecoderJ2kParameters> p) : parameters(std::move(p)) {
  if (!parameters) parameters = std::make_unique<DecoderJ2kParameters>();
  // minSize is signed, so the 64-bit reserve is capped before the cast; a huge value would
  // otherwise turn negative.
  deviceArena.minSize = static_cast<int64_t>(std::min<uint64_t>(parameters->reserveMemorySize, INT64_MAX / 2));
  traceContext.Attach(GetDecoderTraceContext());
}

DecoderJ2kMemorySpace::~DecoderJ2kMemorySpace() {
  // The slots go first because their buffers are slices of the two arenas released below. Each
  // release has its own try block, so a failure on the device does not skip the host.
  slots.clear();
  try {
    deviceArena.ReleaseDevice();
  } catch (...) {
  }
  try {
    hostArena.ReleaseHost();
  } catch (...) {
  }
  traceContext.Detach();
}

DecoderJ2kGeometry DecoderJ2kMemorySpace::GeometryFromImageInfo(const vexaJ2kImageInfo_t& info, uint32_t W,
                                                                uint32_t H, uint32_t channels, uint64_t streamBytes) {
  DecoderJ2kGeometry g;
  g.width = W;
  g.height = H;
  // A tile size of 0 means an untiled image, and a tile larger than the image is cut to it, so
  // planes are not sized for samples that do not exist.
  g.tileWidth = info.tileWidth == 0 ? W : std::min(info.tileWidth, W);
  g.tileHeight = info.tileHeight == 0 ? H : std::min(info.tileHeight, H);
  const uint32_t comps = static_cast<uint32_t>(std::max(info.componentCount, 1));
  // One plane more than the larger of components and channels: a single grey component shown in
  // three channels plans 4 planes.
  g.planes = std::max(comps, channels) + 1;
  // A tile-grid offset, which the information does not carry, adds at most one tile along
  // each direction the image is tiled in.
  const auto along = [](uint64_t extent, uint64_t tile) {
    const uint64_t n = GetDecoderTilesAlong(extent, tile);
    // With 1000 samples and tiles of 256 the count goes from 4 to 5; a single tile stays single.
    return n > 1 ? n + 1 : n;
  };
  g.tiles = along(W, g.tileWidth) * along(H, g.tileHeight);
  // The bound a transform of such a stream plans with (without precincts, which the image
  // information does not tell), at the most levels a tile-component may have: COC segments may
  // give components more levels than the main header, and each level adds bands.
  const int32_t levels = 32;
  // Precincts, which the information does not tell either, make the code-blocks of their
  // resolutions smaller than the main coding style's (T.800 B.7): the plan counts blocks of at
  // most 16 x 16, which holds the usual precinct sizes (32 and up, 16 at the coarse levels) for
  // about 0.3 bytes of records and gather room per sample.
  static constexpr uint32_t kPlannedCodeblock = 16;
  const auto side = [](uint32_t nominal) {
    return static_cast<int32_t>(std::clamp<uint32_t>(nominal, 4, kPlannedCodeblock));
  };
  // The bound is for one component of a full-size tile, so it is multiplied by the component count
  // and also holds for the smaller tiles at the image edges.
  g.codeblocksPerTile = comps * BoundTileComponentCodeblocks(g.tileWidth, g.tileHeight, levels, side(info.codeblockWidth),
                                                             side(info.codeblockHeight), nullptr, nullptr);
  // Room for the whole stream plus 9 bytes per code-block and 16 per tile: 4 tiles of 1000 blocks
  // add 4 * 9016 = 36064 bytes.
  g.gatherBytes = Add(streamBytes, Mul(g.tiles, Add(Mul(9, g.codeblocksPerTile), 16)));
  return g;
}

// Readers are added but never removed, and existing ones keep both position and address, since the
// vector moves only the owning pointers.
void DecoderJ2kMemorySpace::EnsureTileReaders(DecoderJ2kSlot& slot, size_t n) {
  while (slot.tileReaders.size() < n) slot.tileReaders.push_back(std::make_unique<BitStreamTileReader>());
}

// The sum takes the surface, palette tables and code-block records once for the layout, then
// gather room and planes per slot. Only the plane term depends on T, which is what lets
// PlanTilesInFlight treat the cost as a base plus a fixed amount per tile.
uint64_t DecoderJ2kMemorySpace::EstimateSize(const DecoderJ2kGeometry& g, vexaSurfaceFormat_t format,
                                             uint32_t slotCountIn, uint64_t T) const {
  if (T == 0) T = g.tiles;
  const uint64_t C = std::max<uint32_t>(slotCountIn, 1);
  uint32_t sw = g.width, sh = g.height;
  // The window replaces the image size only when both of its sides are set, and only for the
  // surface; planes stay sized by the tile.
  if (parameters->maxWindowWidth && parameters->maxWindowHeight) {
    sw = parameters->maxWindowWidth;
    sh = parameters->maxWindowHeight;
  }
  uint64_t need = Round128(SurfaceBytes(format, sw, sh));
  need = Add(need, Mul(C, kPaletteTableBytes));
  need = Add(need, Round128(Mul(Mul(sizeof(CodeblockDeviceInfo), C), Mul(g.tiles, g.codeblocksPerTile))));
  // Four bytes per coefficient, with the plane rounded up to 256 elements: a 100 x 100 tile has
  // 10000 samples, rounded to 10240, so 40960 bytes.
  const uint64_t planeBytes = 4 * Round256(uint64_t{g.tileWidth} * g.tileHeight);
  need = Add(need, Mul(C, Add(Round128(g.gatherBytes), Round128(Mul(Mul(T, g.planes), planeBytes)))));
  return need;
}

void DecoderJ2kMemorySpace::PlanAvailableMemory() {
  // A failed query leaves freeMemory at 0, so the next Allocate asks again.
  if (freeMemory != 0) return;  // known: planned once
  availableMemory = kUnlimited;
  GlobalDeviceState& state = GetGlobalDeviceState();
  if (!state.nvmlDevice) {
    int device = 0;
    if (cudaGetDevice(&device) != cudaSuccess) {
      // The error is cleared so that a later CUDA check does not report it as its own; device 0
      // then stands in.
      ClearCudaLastError();
      device = 0;
    }
    state.FindNvmlDevice(device);
  }
  if (state.nvmlDevice) {
    nvmlMemory_t memory{};
    if (nvmlDeviceGetMemoryInfo(state.nvmlDevice, &memory) == NVML_SUCCESS) {
      freeMemory = memory.free;
      // Subtracting only when there is enough keeps the unsigned value from wrapping: 300 MiB free
      // gives a budget of 0, not a huge one.
      availableMemory = freeMemory > kReservedFreeMemory ? freeMemory - kReservedFreeMemory : 0;
    } else {
      nvmlShutdown();
    }
  }
  const uint64_t limit = parameters->maxMemoryAvailable;
  // The tighter bound wins: 2000 MiB free and a limit of 1000 MiB give min(1630, 930) = 930 MiB. A
  // limit of 70 MiB or less gives 0, while a limit of 0 means none.
  if (limit != 0) availableMemory = std::min(availableMemory, limit > kLimitMargin ? limit - kLimitMargin : 0);
}

int32_t DecoderJ2kMemorySpace::PlanTilesInFlight(const DecoderJ2kGeometry& g, vexaSurfaceFormat_t format) {
  // Several slots already work side by side, so tiles are put in flight together only with a
  // single slot.
  if (parameters->sequentialTiles || slotCount > 1 || g.tiles <= 1) return 1;
  // The whole image at once is at most the tile count; 65535 tiles fit an int32.
  uint64_t t = std::min<uint64_t>(g.tiles, kMaxTileCountInFlight);
  const uint64_t A = EstimateSize(g, format, slotCount, 1);
  // A is the layout with one tile in flight and D what each further tile adds. D needs no 128-byte
  // rounding, being a multiple of 4 * 256.
  const uint64_t D = Mul(g.planes, 4 * Round256(uint64_t{g.tileWidth} * g.tileHeight));
  if (availableMemory <= A) {
    traceContext.WriteMessage(
        "DecoderJ2kMemorySpace: Not enough memory (within the specified limit) for decoding even one tile of the "
        "image.");
    // The plan does not refuse here: one tile is still attempted, and the commit decides whether
    // it fits.
    return 1;
  }
  // With D = 40 MiB, 100 MiB beyond A and 10 tiles, the other 9 would need 360 MiB, so t becomes 1
  // + 100 / 40 = 3.
  if (availableMemory - A < Mul(t - 1, Mul(D, slotCount))) t = 1 + (availableMemory - A) / std::max<uint64_t>(Mul(D, slotCount), 1);
  return static_cast<int32_t>(std::max<uint64_t>(t, 1));
}

void DecoderJ2kMemorySpace::PlanOutputSurface(const DecoderJ2kGeometry& g, vexaSurfaceFormat_t format,
                                              uint32_t* width, uint32_t* height) const {
  uint32_t w = g.width, h = g.height;
  if (parameters->maxWindowWidth && parameters->maxWindowHeight) {
    w = parameters->maxWindowWidth;
    h = parameters->maxWindowHeight;
  }
  // A surface of the same format that covers both sides is kept at its larger size. If either side
  // is too small the request is taken as it stands, so 4096 x 1000 asked for 2000 x 2000 is
  // replaced by 2000 x 2000.
  if (outputSurface && outputSurface->format == format && outputSurface->maxWidth >= w &&
      outputSurface->maxHeight >= h) {
    w = outputSurface->maxWidth;
    h = outputSurface->maxHeight;
  }
  *width = w;
  *height = h;
}

void DecoderJ2kMemorySpace::PrepareOutputSurface(const DecoderJ2kGeometry& g, vexaSurfaceFormat_t format,
                                                 uint8_t* surfaceCreated) {
  uint32_t w = 0, h = 0;
  PlanOutputSurface(g, format, &w, &h);
  if (outputSurface && outputSurface->format == format && outputSurface->maxWidth == w &&
      outputSurface->maxHeight == h) {
    return;
  }
  // A null surfaceCreated means the caller cannot be told of a new surface, so none is made.
  if (!surfaceCreated) throw vexaException(VEXA_INVALID_VALUE, "DecoderJ2kMemorySpace", 327);
  auto surface = std::make_unique<vexaDeviceSurfaceBuffer>();
  // Init runs before any ownership moves, so if it throws the current surface is still in place.
  // The old record is pushed last onto retiredSurfaces_, where Allocate's rollback expects it.
  surface->Init(w, h, format);
  if (ownedSurface_) retiredSurfaces_.push_back(std::move(ownedSurface_));
  ownedSurface_ = std::move(surface);
  outputSurface = ownedSurface_.get();
  *surfaceCreated = 1;
}

// Runs once per commit attempt, after the arenas are reset and the surface is reserved, because
// tilesInFlight may have changed. It only assigns slices; their pointers are usable after the
// commit.
uint64_t DecoderJ2kMemorySpace::ReserveBuffers(const DecoderJ2kGeometry& g) {
  if (g.width == 0 || g.height == 0) throw vexaException(VEXA_INVALID_SIZE, "DecoderJ2kMemorySpace", 87);
  if (g.planes == 0) throw vexaException(VEXA_INVALID_VALUE, "DecoderJ2kMemorySpace", 88);
  maxWidth = std::max(maxWidth, g.width);
  maxHeight = std::max(maxHeight, g.height);
  const uint64_t C = slotCount;
  paletteTables = deviceArena.Reserve(Mul(C, kPaletteTableBytes));
  // Records cover every tile of the image, not just those in flight, so lowering tilesInFlight
  // does not shrink them.
  codeblockRecordCapacity = Mul(C, Mul(g.tiles, g.codeblocksPerTile));
  const uint64_t recordBytes = Mul(sizeof(CodeblockDeviceInfo), codeblockRecordCapacity);
  codeblockRecordsHost = hostArena.Reserve(recordBytes);
  codeblockRecordsDevice = deviceArena.Reserve(recordBytes);
  const uint64_t T = static_cast<uint64_t>(tilesInFlight);
  const uint64_t planeElements = Round256(uint64_t{g.tileWidth} * g.tileHeight);
  for (DecoderJ2kSlot& slot : slots) {
    slot.hostGather = hostArena.Reserve(g.gatherBytes);
    slot.deviceGather = deviceArena.Reserve(g.gatherBytes);
    slot.gatherCapacity = g.gatherBytes;
    slot.planeElements = planeElements;
    slot.planesPerTile = g.planes;
    slot.tilePlanes = deviceArena.Reserve(Mul(4 * planeElements, Mul(T, g.planes)));
    // Plane pointers from the previous layout may refer to a replaced block, so they are reset to
    // null and resized to the new tile and plane counts.
    slot.planePointers.assign(T, std::vector<void*>(g.planes, nullptr));
    slot.componentPlanes.assign(g.planes, nullptr);
    slot.planesCleared = 0;
  }
  // Stored before the commit, so layout describes usable buffers only while ready is 1.
  layout = g;
  return static_cast<uint64_t>(deviceArena.size);
}

void DecoderJ2kMemorySpace::TraceCommitFailure(const vexaException& e) {
  traceContext.WriteUnsigned("DecoderJ2kMemorySpace: CUDA error code", static_cast<uint64_t>(e.GetCudaError()));
  traceContext.WriteCudaStatus("DecoderJ2kMemorySpace: CUDA error", e.GetCudaError());
  traceContext.WriteStatus("DecoderJ2kMemorySpace: vexaStatus_t", e.GetStatus());
  traceContext.WriteInt("DecoderJ2kMemorySpace: line", e.GetLine());
  traceContext.WriteMessage(std::string("\tfile: ") + (e.GetFile() ? e.GetFile() : ""));
  // Stays 0 in the trace when NVML has no device or the query fails.
  uint64_t free = 0;
  nvmlMemory_t memory{};
  if (GetGlobalDeviceState().nvmlDevice &&
      nvmlDeviceGetMemoryInfo(GetGlobalDeviceState().nvmlDevice, &memory) == NVML_SUCCESS) {
    free = memory.free;
  }
  traceContext.WriteUnsigned("DecoderJ2kMemorySpace: free memory", free);
}

bool DecoderJ2kMemorySpace::CommitLayout(const DecoderJ2kGeometry& g, bool allowGrowth) {
  double r = tilesInFlight;
  bool retried = false;
  for (;;) {
    deviceArena.ResetReservation();
    deviceArena.minSize = static_cast<int64_t>(std::min<uint64_t>(parameters->reserveMemorySize, INT64_MAX / 2));
    hostArena.ResetReservation();
    hostArena.minSize = 0;
    // The surface takes the first slice, so outputSurface must be set before this function is
    // called.
    outputSurface->arenaSlice = deviceArena.Reserve(outputSurface->GetMaxBytes());
    try {
      deviceBytes = ReserveBuffers(g);
      deviceArena.CommitDevice(allowGrowth);
      break;
    } catch (const vexaException& e) {
      // When growth was refused the existing block is kept, and a later round with fewer tiles may
      // still fit inside it.
      const bool refusedGrowth = !allowGrowth && deviceArena.base != nullptr;
      if (!refusedGrowth) {
        // A block that could not be replaced is not kept half-described.
        try {
          deviceArena.ReleaseDevice();
        } catch (...) {
        }
      }
      traceContext.WriteUnsigned("DecoderJ2kMemorySpace: Commit failed when the amount of requested GPU memory is ",
                                 static_cast<uint64_t>(deviceArena.size));
      // Fewer tiles help only against a shortage of memory; any other failure ends the loop, and
      // Allocate returns null.
      if (e.GetStatus() != VEXA_INSUFFICIENT_DEVICE_MEMORY) {
        TraceCommitFailure(e);
        return false;
      }
      if (tilesInFlight <= 1) {
        traceContext.WriteMessage(
            "Please, free more memory on this GPU or raise memory limit (if specified) or use another GPU with "
            "greater memory size.");
        throw vexaException(VEXA_INSUFFICIENT_DEVICE_MEMORY, "DecoderJ2kMemorySpace", 371);
      }
      // r keeps the fraction that tilesInFlight rounds up, so the 5 percent steps add up: 100
      // becomes 95.24 (96 tiles), then 90.70 (91 tiles). Below 20 it drops by one per round. r
      // falls every time, so the loop ends in success or at one tile.
      r = r < 20 ? r - 1 : r / 1.05;
      tilesInFlight = static_cast<int32_t>(std::max(1.0, std::ceil(r)));
      retried = true;
    }
  }
  if (retried) {
    traceContext.WriteUnsigned("DecoderJ2kMemorySpace: Commit done successfully when the amount of requested GPU memory is ",
                               static_cast<uint64_t>(deviceArena.committed));
    // The size that did fit becomes the budget. If freeMemory is known, PlanAvailableMemory
    // returns early and later calls plan within it.
    availableMemory = static_cast<uint64_t>(deviceArena.committed);
  }
  // Clearing waits until the loop is over, when the slices have real addresses; it also runs when
  // the block was reused, as old coefficients would still be in it.
  for (DecoderJ2kSlot& slot : slots) {
    if (slot.tilePlanes.size == 0) {
      slot.planesCleared = 1;
      continue;
    }
    void* planes = slot.tilePlanes.GetPointer();
    ThrowOnCudaError(cudaMemset(planes, 0, slot.tilePlanes.size), VEXA_EXECUTION_FAILURE, "DecoderJ2kMemorySpace",
                     __LINE__, "cudaMemset");
    slot.planesCleared = 1;
  }
  try {
    // A host failure throws after the device arena is committed; that block stays, but ready
    // remains 0.
    hostArena.CommitHost();
  } catch (const vexaException& e) {
    if (e.GetStatus() != VEXA_INSUFFICIENT_HOST_MEMORY) throw;
    traceContext.WriteUnsigned("DecoderJ2kMemorySpace: Commit failed when the amount of requested CPU memory is ",
                               static_cast<uint64_t>(hostArena.size));
    throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "DecoderJ2kMemorySpace", 426);
  }
  return true;
}

vexaDeviceSurfaceBuffer* DecoderJ2kMemorySpace::Allocate(const DecoderJ2kGeometry& g, vexaSurfaceFormat_t format,
                                                         uint32_t slotCountIn, vexaDeviceSurfaceBuffer** out,
                                                         bool allowGrowth, uint8_t* committed,
                                                         uint8_t* surfaceCreated) {
  // Both flags are cleared before anything can throw, so the caller never reads stale values.
  if (committed) *committed = 0;
  if (surfaceCreated) *surfaceCreated = 0;
  if (g.width == 0 || g.height == 0 || slotCountIn == 0) {
    throw vexaException(VEXA_INVALID_VALUE, "DecoderJ2kMemorySpace", 232);
  }
  // Cleared only after the argument check, so a call with zero sizes leaves the previous layout
  // ready.
  ready = 0;
  surfaceFormat = ToPlanarSurfaceFormat(format);
  slotCount = slotCountIn;
  // Slots are never removed, so those from an earlier, larger request keep their tile readers.
  if (slots.size() < slotCount) slots.resize(slotCount);
  PlanAvailableMemory();
  tilesInFlight = PlanTilesInFlight(g, surfaceFormat);
  uint8_t created = 0;
  // Noted before PrepareOutputSurface, after which ownedSurface_ no longer tells whether a surface
  // existed.
  const bool hadSurface = ownedSurface_ != nullptr;
  PrepareOutputSurface(g, surfaceFormat, &created);
  if (surfaceCreated) *surfaceCreated = created;
  // A failed allocation keeps the surface the caller already has.
  auto restoreSurface = [&] {
    // A kept surface needs no undoing. Otherwise the new record is dropped and the last retired
    // one returns, or outputSurface becomes null if there was none.
    if (!created) return;
    ownedSurface_.reset();
    if (hadSurface) {
      ownedSurface_ = std::move(retiredSurfaces_.back());
      retiredSurfaces_.pop_back();
    }
    outputSurface = ownedSurface_.get();
    if (surfaceCreated) *surfaceCreated = 0;
  };
  try {
    if (!CommitLayout(g, allowGrowth)) {
      restoreSurface();
      return nullptr;
    }
  } catch (...) {
    restoreSurface();
    throw;
  }
  if (out) *out = outputSurface;
  ready = 1;
  if (committed) *committed = 1;
  return outputSurface;
}
