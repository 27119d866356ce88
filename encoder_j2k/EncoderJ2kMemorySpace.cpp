/*
 * Plans, reserves and commits the memory an encoder works in, and decides how many tiles share one
 * GPU pass. Allocate drives it: it queries the available memory, compares estimates for one and
 * two tiles to choose tilesPerPass, then reserves and commits the device arena, lowering that
 * number while the device runs out of memory. Reservations only lay out the arenas, so buffer
 * addresses are usable after the commits. ComputeSizes supplies the counts for both the estimate
 * and the real reservation, which keeps the two in step. The ready flag rises only once both
 * arenas are committed and the slots are initialised.
 */
#include "encoder_j2k/EncoderJ2kMemorySpace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/CudaHelpers.h"
#include "core/GlobalDeviceState.h"
#include "core/vexaException.h"
#include "encoder_j2k/CodeblockJobs.h"
#include "encoder_j2k/Quantization.h"
#include "encoder_j2k/Tier1BuffersPool.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/TileGrid.h"
#include "platform/nvml/vexa_nvml.h"
#include "platform/win/PerformanceCounter.h"

namespace {

constexpr uint64_t kReservedFreeMemory = 0xF000000;  // 240 MiB kept free for everything else
constexpr uint64_t kLimitMargin = 0x4600000;         // 70 MiB of a memory limit not planned with

// Rounds up to a multiple of 128: 129 becomes 256, and 128 stays 128.
uint64_t Round128(uint64_t v) { return (v + 127) / 128 * 128; }

// The gather kernels count a tile's bytes in 32 bits and hand the count back as a signed
// value: a larger buffer would wrap its capacity or its count, so none is reserved.
constexpr uint64_t kMaxGatherBytesPerTile = 0x7FFFFF80;

// Bit-plane bound of the buffers for the largest quality the encoder accepts.
int32_t GetBufferBitplanes(bool lossless, float maxQuality, int32_t levels, int32_t bitDepth) {
  // The smallest step needs the most bit-planes, so buffers sized for the largest quality also
  // hold lower ones. Lossless coding has no quantization, hence a step of 1.
  const float step = lossless ? 1.0f : GetMinQuantizationStep(maxQuality, levels, bitDepth);
  return GetBitplanesNumber(lossless, step, bitDepth);
}

// Counts shared by the estimate and the reservation. cbT is code-blocks per tile over all
// components, cbAll per image and cbPass per pass of N tiles; nbp is the bit-plane bound, mq the
// MQ bytes per code-block and tileBytes the raw size of a tile.
struct Sizes {
  int64_t tW, tH, nTiles, cbT, cbAll, cbPass, nbp, mq, tileBytes, partial;
};

Sizes ComputeSizes(uint32_t W, uint32_t H, uint32_t C, uint32_t bitDepth, int32_t tileWidth, int32_t tileHeight,
                   int32_t N, int32_t cbw, int32_t cbh, float maxQuality, bool lossless, int32_t levelsPlusOne) {
  Sizes s{};
  // A tile larger than the image is the image: sizes follow the tile the grid will really cut.
  s.tW = tileWidth > 0 ? std::min<int64_t>(tileWidth, W) : W;
  s.tH = tileHeight > 0 ? std::min<int64_t>(tileHeight, H) : H;
  s.nTiles = GetCodableTiles(W, H, s.tW, s.tH);
  // Callers pass the levels plus one; a value of 0 or less ends up as zero levels.
  const int32_t levels = std::max(levelsPlusOne - 1, 0);
  const int64_t cbTC = GetMaxCodeblocksNumber(static_cast<int32_t>(W), static_cast<int32_t>(H),
                                              static_cast<int32_t>(s.tW), static_cast<int32_t>(s.tH), levels, cbw,
                                              cbh);
  s.cbT = cbTC * C;
  s.cbAll = s.cbT * s.nTiles;
  s.cbPass = s.cbT * N;
  s.nbp = GetBufferBitplanes(lossless, maxQuality, levels, static_cast<int32_t>(bitDepth));
  s.mq = GetMQBufferSize(lossless, cbw, cbh, maxQuality, static_cast<int32_t>(bitDepth));
  // Samples count in whole bytes: 8 bits take 1 byte, 12 bits take 2.
  const int64_t bps = (bitDepth + 7) / 8;
  s.tileBytes = s.tW * s.tH * C * bps;
  // A quarter of the tile's code-blocks, rounded up: 10 code-blocks give 3 entries. ReserveBuffers
  // gives each entry 4 bytes.
  s.partial = (s.cbT + 3) / 4;
  return s;
}

// Above quality 1.0 the steps fall below one and the bit-planes run past the sample depth, so
// a tile's coded bytes outgrow any multiple of its raw size: bound them by the bit-planes too,
// one MQ decision per coefficient and bit-plane plus its sign, with a quarter for the coder.
uint64_t BitplaneGatherBound(const Sizes& s, uint32_t C, bool lossless, float maxQuality) {
  // Returns 0 where the bound does not apply, which leaves the raw-size multiple to win the
  // callers' max.
  if (lossless || !(maxQuality > 1.0f)) return 0;
  const uint64_t coefficients = static_cast<uint64_t>(s.tW) * s.tH * C;
  // Ten 64ths of a byte are one bit plus a quarter. With 64 coefficients and nbp 9, that is 64 *
  // 10 bits = 80 bytes, and 100 with the quarter.
  return (coefficients * static_cast<uint64_t>(s.nbp + 1) * 10 + 63) / 64;
}

// Elements of one plane: the tile with one extra row, rounded up to 256. A 640 x 480 tile needs
// 640 * 481 = 307840 and gets 307968. EstimateSize repeats this formula, so change both together.
uint64_t PlaneElements(int64_t tW, int64_t tH) { return (static_cast<uint64_t>(tW) * (tH + 1) + 255) / 256 * 256; }

}  // namespace

int64_t GetTilesAlong(int64_t extent, int64_t tile) {
  // A tile size of 0 means untiled, and returning here also keeps it out of the division below.
  // For an extent of 1000 and tiles of 256 the result is 4.
  if (tile <= 0 || tile >= extent) return 1;
  return (extent + tile - 1) / tile;
}

int64_t GetCodableTiles(int64_t width, int64_t height, int64_t tileWidth, int64_t tileHeight) {
  return std::min<int64_t>(GetTilesAlong(width, tileWidth) * GetTilesAlong(height, tileHeight), kMaxTileCount);
}

int32_t GetCodeblockExponent(int32_t size) {
  switch (size) {
    case 8: return 3;
    case 16: return 4;
    case 64: return 6;
    default: return 5;
  }
}

// Takes no memory yet; that waits for Allocate.
EncoderJ2kMemorySpace::EncoderJ2kMemorySpace(const vexaEncoderJ2kStaticParameters_t& parameters)
    : staticParameters(parameters) {
  deviceArena.minSize = parameters.minDeviceMemory > 0 ? parameters.minDeviceMemory : 0;
  trace.Attach(GetEncoderTraceContext());
}

EncoderJ2kMemorySpace::~EncoderJ2kMemorySpace() {
  try {
    Release();
  } catch (...) {
    // A failed free cannot be reported from here; MemSpace's destructor retries quietly.
  }
  trace.Detach();
}

// The flag falls first, so the object reads as not ready even if a release throws. An arena
// without a base was never committed or is already gone, and is skipped.
void EncoderJ2kMemorySpace::Release() {
  ready_ = 0;
  if (deviceArena.base) deviceArena.ReleaseDevice();
  if (hostArena.base) hostArena.ReleaseHost();
}

// Sets availableMemory, the budget for planning tiles per pass. Any failure to reach NVML leaves
// it at kUnlimited, and freeMemory stays as it was; if that is 0, the next Allocate asks again.
void EncoderJ2kMemorySpace::QueryFreeMemory() {
  GlobalDeviceState& state = GetGlobalDeviceState();
  availableMemory = kUnlimited;
  // The NVML handle is kept in the global state, so the lookup runs only while there is none. If
  // CUDA cannot name the current device, device 0 is used.
  if (!state.nvmlDevice) {
    int device = 0;
    if (cudaGetDevice(&device) != cudaSuccess) {
      ClearCudaLastError();
      device = 0;
    }
    if (!state.FindNvmlDevice(device)) {
      trace.WriteMessage(
          "EncoderJ2kMemorySpace: Cannot set device for GetNvmlMemoryInfo routine. Assume the amount of available "
          "GPU memory is unlimited.");
    }
  }
  if (state.nvmlDevice) {
    nvmlMemory_t memory{};
    if (nvmlDeviceGetMemoryInfo(state.nvmlDevice, &memory) != NVML_SUCCESS) {
      nvmlShutdown();
      trace.WriteMessage(
          "EncoderJ2kMemorySpace: GetNvmlMemoryInfo failed. Assume the amount of available GPU memory is unlimited.");
    } else {
      freeMemory = memory.free;
      // The sizes are unsigned, so free memory below the reserve must become 0 instead of wrapping
      // to a huge value.
      availableMemory = freeMemory > kReservedFreeMemory ? freeMemory - kReservedFreeMemory : 0;
    }
  }
  // The caller's limit holds whether or not NVML could tell the free memory.
  const uint64_t limit = staticParameters.memoryLimit > 0 ? static_cast<uint64_t>(staticParameters.memoryLimit) : 0;
  // A limit of 1070 MiB leaves 1000 MiB to plan with; one of 70 MiB or less leaves 0. The smaller
  // of limit and free memory wins.
  if (limit != 0) availableMemory = std::min(availableMemory, limit > kLimitMargin ? limit - kLimitMargin : 0);
}

// Adds up the device buffers that ReserveBuffers would lay out for N tiles per pass, without
// reserving anything. A buffer added there belongs here too. The result need not be exact: if it
// is too low, the commit loop in Allocate falls back to fewer tiles.
uint64_t EncoderJ2kMemorySpace::EstimateSize(uint32_t W, uint32_t H, uint32_t C, uint32_t bd, int32_t tileWidth,
                                             int32_t tileHeight, int32_t N, int32_t cbw, int32_t cbh, float quality,
                                             bool lossless, int32_t levelsPlusOne) const {
  const Sizes s = ComputeSizes(W, H, C, bd, tileWidth, tileHeight, N, cbw, cbh, quality, lossless, levelsPlusOne);
  const uint64_t slotsN = slotCount;
  const double factor = lossless ? 1.5 : (quality > 1.0f ? 3.0 : 1.25);
  const uint64_t cbs = static_cast<uint64_t>(s.cbPass) * slotsN;
  uint64_t total = Round128(cbs * sizeof(CodeblockJob)) + Round128(cbs * sizeof(Codeblock)) +
                   Round128(cbs * sizeof(CodeblockTruncations));
  total += Round128(slotsN * 4 * N * s.partial);
  // Pass buffers A and B: 12 bytes for each bit-plane of each code-block.
  total += 2 * Round128(slotsN * 12 * s.nbp * s.cbPass);
  total += Round128(slotsN * (s.nbp + 1) * (static_cast<uint64_t>(cbw) * cbh + 16) * s.cbPass);
  total += Round128(slotsN * s.mq * s.cbPass);
  const uint64_t gathered =
      std::min(std::max(static_cast<uint64_t>(std::ceil(N * std::max<double>(s.tileBytes, 1024) * factor)),
                        N * BitplaneGatherBound(s, C, lossless, quality)),
               N * kMaxGatherBytesPerTile);
  total += slotsN * Round128(gathered);
  // Counted in units of 1024 bytes, which is 256 elements of 4 bytes, the rounding step of a
  // plane. The two single units per slot are the counters and the slopes; the product is the
  // wavelet buffer with its C + 1 planes.
  total += 1024 * (slotsN + slotsN * ((C + 1) * ((s.tW * (s.tH + 1) + 255) / 256) * N + 1));
  total += Round128(sizeof(Tier1BuffersPool));
  return total;
}

// Lays out both arenas for the current tilesPerPass; the caller resets the reservations before and
// commits after. The maxima only grow, so an encoder set up for a large image keeps room for it
// when a smaller one follows, whereas the component count is simply replaced.
uint64_t EncoderJ2kMemorySpace::ReserveBuffers(uint32_t width, uint32_t height, uint32_t comps, uint32_t bd,
                                               int32_t tileWidth, int32_t tileHeight, bool lossless, int32_t cbw,
                                               int32_t cbh, int32_t levelsPlusOne) {
  maxWidth = std::max(maxWidth, width);
  maxHeight = std::max(maxHeight, height);
  bitDepth = std::max(bitDepth, bd);
  maxQuality = std::max(maxQuality, staticParameters.maxQuality);
  components = comps;
  if (maxWidth == 0 || maxHeight == 0) throw vexaException(VEXA_INVALID_SIZE, "EncoderJ2kMemorySpace", __LINE__);
  if (components == 0) throw vexaException(VEXA_INVALID_VALUE, "EncoderJ2kMemorySpace", __LINE__);

  const int32_t N = tilesPerPass;
  const Sizes s = ComputeSizes(maxWidth, maxHeight, components, bitDepth, tileWidth, tileHeight, N, cbw, cbh,
                               maxQuality, lossless, levelsPlusOne);
  const double gatherFactor = (!lossless && maxQuality > 1.0f) ? 3.0 : 2.0;
  // Gather bytes for one tile. A 16 x 16 tile of one 8-bit component has 256 raw bytes, is counted
  // as 1024 and gets 2048 at factor 2. The cap is itself a multiple of 128, so it keeps the
  // rounding.
  const int64_t G = static_cast<int64_t>(std::min(
      Round128(std::max(static_cast<uint64_t>(std::ceil(std::max<double>(s.tileBytes, 1024) * gatherFactor)),
                        BitplaneGatherBound(s, components, lossless, maxQuality))),
      kMaxGatherBytesPerTile));
  const uint64_t plane = PlaneElements(s.tW, s.tH);
  const uint64_t cbPass = static_cast<uint64_t>(s.cbPass);

  hostPools = hostArena.Reserve(sizeof(Tier1BuffersPool) * static_cast<uint64_t>(N));
  devicePools = deviceArena.Reserve(sizeof(Tier1BuffersPool) * static_cast<uint64_t>(N));
  for (EncoderJ2kSlot& slot : slots) {
    slot.wavelet = deviceArena.Reserve(plane * (components + 1) * N * 4);
    slot.planeElements = plane;
    slot.hostJobs = hostArena.Reserve(cbPass * sizeof(CodeblockJob));
    slot.deviceJobs = deviceArena.Reserve(cbPass * sizeof(CodeblockJob));
    // The host side has room for the code-blocks of the whole image, the device side for one pass
    // only, because each pass reuses it. The gathered bytes are split the same way.
    slot.hostCodeblocks = hostArena.Reserve(static_cast<uint64_t>(s.cbAll) * sizeof(Codeblock));
    slot.deviceCodeblocks = deviceArena.Reserve(cbPass * sizeof(Codeblock));
    slot.truncations = deviceArena.Reserve(cbPass * sizeof(CodeblockTruncations));
    slot.passBufferA = deviceArena.Reserve(12 * static_cast<uint64_t>(s.nbp) * cbPass);
    slot.passBufferB = deviceArena.Reserve(12 * static_cast<uint64_t>(s.nbp) * cbPass);
    slot.hostMQ = hostArena.Reserve(static_cast<uint64_t>(s.mq) * cbPass);
    slot.deviceMQ = deviceArena.Reserve(static_cast<uint64_t>(s.mq) * cbPass);
    slot.hostGathered = hostArena.Reserve(static_cast<uint64_t>(G) * s.nTiles);
    slot.deviceGathered = deviceArena.Reserve(static_cast<uint64_t>(G) * N);
    slot.hostCounters = hostArena.Reserve(1024);
    slot.deviceCounters = deviceArena.Reserve(1024);
    slot.hostScratch = hostArena.Reserve(1024);
    slot.deviceSlopes = deviceArena.Reserve(1024);
    slot.hostPartial = hostArena.Reserve(4 * static_cast<uint64_t>(N) * s.partial);
    slot.devicePartial = deviceArena.Reserve(4 * static_cast<uint64_t>(N) * s.partial);
    slot.hostLblocks = hostArena.Reserve(4 * static_cast<uint64_t>(s.cbAll));
    // The decision streams last: only the cooperative Tier-1 kernels use them, so on devices
    // that run the per-code-block coder the buffers every encode writes come first (on the CPU
    // stand-in, in pages the start-up's bandwidth test has already faulted in).
    slot.contexts = deviceArena.Reserve((static_cast<uint64_t>(cbw) * cbh + 16) * (s.nbp + 1) * cbPass);

    slot.codeblocksPerTile = s.cbT;
    slot.codeblocksPerImage = s.cbAll;
    slot.codeblocksPerPass = s.cbPass;
    slot.bitplanes = static_cast<int32_t>(s.nbp);
    slot.mqBytesPerCodeblock = static_cast<int32_t>(s.mq);
    slot.mqBytesPerPass = s.mq * s.cbPass;
    slot.gatherBytesPerTile = G;
    slot.gatherBytesPerImage = G * s.nTiles;
    slot.gatherBytesPerPass = G * N;
    slot.partialPerTile = s.partial;
    // Only the table is sized here, N tiles with components + 1 planes each. The pointers stay
    // null because the arena has no address before its commit.
    slot.planes.assign(static_cast<size_t>(N) * (components + 1), nullptr);
  }
  return static_cast<uint64_t>(deviceArena.size);
}

uint64_t EncoderJ2kMemorySpace::GetMaxCodestreamSize(uint64_t commentBytes) const {
  if (slots.empty() || slots[0].gatherBytesPerTile <= 0) return 0;
  const EncoderJ2kSlot& slot = slots[0];
  // The per-image size was stored as the per-tile size times the tile count, so this division is
  // exact.
  const uint64_t tiles = static_cast<uint64_t>(slot.gatherBytesPerImage / slot.gatherBytesPerTile);
  // One packet per resolution and component: 5 levels and 3 components give 6 * 3 = 18.
  const uint64_t packetsPerTile = static_cast<uint64_t>(std::max(staticParameters.levels, 0) + 1) * components;
  // Generous per-item header bounds: a packet's empty-header byte, EPH and bit-stuffing slack;
  // a code-block's inclusion, zero bit-plane, pass count and length codes (T.800 B.10), stuffed.
  constexpr uint64_t kMainHeader = 1024, kTileHeader = 12 + 2 + 6, kPacketHeader = 8, kCodeblockHeader = 32;
  // Comes to 16382 entries. The sum below adds 4 bytes per segment, so 20000 tiles need two
  // segments and 8 bytes.
  constexpr uint64_t kTlmEntriesPerSegment = 0xFFFB / 4;
  return kMainHeader + commentBytes + 4 * (tiles / kTlmEntriesPerSegment + 1) +
         tiles * (kTileHeader + packetsPerTile * kPacketHeader) +
         static_cast<uint64_t>(slot.codeblocksPerImage) * kCodeblockHeader +
         static_cast<uint64_t>(slot.gatherBytesPerImage);
}

void EncoderJ2kMemorySpace::Allocate(const vexaEncoderJ2kStaticParameters_t& parameters, uint32_t width,
                                     uint32_t height, uint32_t comps, uint32_t bd, uint32_t count, uint8_t* ready) {
  if (ready) *ready = 0;
  if (width == 0 || height == 0 || count == 0) {
    throw vexaException(VEXA_INVALID_VALUE, "EncoderJ2kMemorySpace", __LINE__);
  }
  // From here until the last lines the object is not ready, so a throw or the early return below
  // leaves IsReady false.
  ready_ = 0;
  staticParameters = parameters;
  components = comps;
  maxWidth = std::max(maxWidth, width);
  maxHeight = std::max(maxHeight, height);
  slotCount = count;
  bitDepth = std::max(bitDepth, bd);
  maxQuality = std::max(maxQuality, parameters.maxQuality);
  // The vector grows but never shrinks here, and slots that already have a timer keep it.
  if (slots.size() < count) slots.resize(count);
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].timer) continue;
    slots[i].timer = std::make_unique<EncoderJ2kTimer>();
    QueryPerformanceFrequency(&slots[i].timer->frequency);
  }

  // Free memory is asked for once; later allocations plan with the availableMemory already known.
  if (freeMemory == 0) QueryFreeMemory();

  const bool lossless = parameters.lossless != 0;
  // Sizes other than 8, 16 and 64 become 32, so the buffers are laid out for a size the exponent
  // can express.
  const int32_t cbw = 1 << GetCodeblockExponent(parameters.codeblockWidth);
  const int32_t cbh = 1 << GetCodeblockExponent(parameters.codeblockHeight);
  const int32_t levelsPlusOne = parameters.levels + 1;
  int64_t tW = parameters.tileWidth > 0 ? parameters.tileWidth : maxWidth;
  int64_t tH = parameters.tileHeight > 0 ? parameters.tileHeight : maxHeight;
  tW = std::min<int64_t>(tW, maxWidth);
  tH = std::min<int64_t>(tH, maxHeight);
  const int64_t nTiles = GetCodableTiles(maxWidth, maxHeight, tW, tH);
  // With several slots each image is a single tile, so one tile per pass is enough for each slot.
  if (parameters.sequentialTiles || slotCount > 1) {
    tilesPerPass = 1;
  } else {
    tilesPerPass = static_cast<int32_t>(std::min<int64_t>(nTiles, kTier1PoolItems));
    if (nTiles > 1) {
      const uint64_t e1 = EstimateSize(maxWidth, maxHeight, components, bitDepth, parameters.tileWidth,
                                       parameters.tileHeight, 1, cbw, cbh, maxQuality, lossless, levelsPlusOne);
      const uint64_t e2 = EstimateSize(maxWidth, maxHeight, components, bitDepth, parameters.tileWidth,
                                       parameters.tileHeight, 2, cbw, cbh, maxQuality, lossless, levelsPlusOne);
      // The cost of each further tile, taken as linear. It is at least 1 because it is a divisor
      // below.
      const uint64_t d = e2 > e1 ? e2 - e1 : 1;
      if (availableMemory <= e1) {
        trace.WriteMessage(
            "EncoderJ2kMemorySpace: Not enough memory (within the specified limit) for encoding even 1 tile of the "
            "image.");
        tilesPerPass = 1;
      } else if (availableMemory != kUnlimited &&
                 (availableMemory - e1) / d < static_cast<uint64_t>(nTiles - 1)) {
        // One tile costs e1 and the rest of the budget buys more at d each: with 1000 MiB
        // available, e1 of 300 and d of 100, that is 700 / 100 + 1 = 8 tiles, still capped by the
        // pool size set above.
        tilesPerPass = static_cast<int32_t>(std::min<uint64_t>((availableMemory - e1) / d + 1, tilesPerPass));
      }
    }
  }

  // Commit, falling back to fewer tiles per pass while the device refuses.
  double r = tilesPerPass;
  bool failedBefore = false;
  for (;;) {
    // Every attempt starts from an empty layout, since the buffer sizes depend on tilesPerPass.
    deviceArena.ResetReservation();
    deviceArena.minSize = parameters.minDeviceMemory > 0 ? parameters.minDeviceMemory : 0;
    hostArena.ResetReservation();
    hostArena.minSize = 0;
    deviceBytes = ReserveBuffers(maxWidth, maxHeight, components, bitDepth, parameters.tileWidth,
                                 parameters.tileHeight, lossless, cbw, cbh, levelsPlusOne);
    try {
      deviceArena.CommitDevice(true);
    } catch (const vexaException& e) {
      // A failed commit can leave a base behind, which has to go before the next attempt. An error
      // from this release is swallowed so that the status of the commit decides what follows.
      if (deviceArena.base) {
        try {
          deviceArena.ReleaseDevice();
        } catch (...) {
        }
      }
      trace.WriteMessage("\tEncoderJ2kMemorySpace: Commit failed when the amount of requested GPU memory is : " +
                         std::to_string(deviceArena.size));
      if (e.GetStatus() == VEXA_INSUFFICIENT_DEVICE_MEMORY) {
        failedBefore = true;
        if (tilesPerPass <= 1) {
          trace.WriteMessage(
              "Please, free more memory on this GPU or raise memory limit (if specified) or use another GPU with "
              "greater memory size.");
          throw vexaException(VEXA_INSUFFICIENT_DEVICE_MEMORY, "EncoderJ2kMemorySpace", __LINE__);
        }
        // Below 20 tiles the count drops by one, above that by about 5 percent: 40 gives 38.1,
        // rounded up to 39. r keeps its fraction, so the next step goes on from 38.1 and not from
        // 39.
        r = r < 20 ? r - 1 : r / 1.05;
        tilesPerPass = std::max(1, static_cast<int32_t>(std::ceil(r)));
        std::printf("Retry Memory_tile_count = %d/%d\n", tilesPerPass, static_cast<int>(nTiles));
        continue;
      }
      trace.WriteMessage("\tEncoderJ2kMemorySpace: CUDA error code: " + std::to_string(e.GetCudaError()));
      trace.WriteCudaStatus("EncoderJ2kMemorySpace: CUDA error", static_cast<cudaError_t>(e.GetCudaError()));
      trace.WriteStatus("EncoderJ2kMemorySpace: vexaStatus_t", e.GetStatus());
      trace.WriteMessage("\tEncoderJ2kMemorySpace: line: " + std::to_string(__LINE__));
      trace.WriteMessage(std::string("\tfile: ") + __FILE__);
      trace.WriteMessage("\tEncoderJ2kMemorySpace: free memory: " + std::to_string(freeMemory));
      // Anything but a lack of memory would not improve with fewer tiles, so there is no retry and
      // the caller sees ready still 0.
      return;
    }
    if (failedBefore) {
      trace.WriteMessage(
          "\tEncoderJ2kMemorySpace: Commit done successfully when the amount of requested GPU memory is : " +
          std::to_string(deviceArena.size));
      // What the device really granted replaces the earlier figure, so a later Allocate plans with
      // it instead of repeating the failed attempts.
      availableMemory = static_cast<uint64_t>(deviceArena.size);
    }
    break;
  }

  for (EncoderJ2kSlot& slot : slots) {
    ThrowOnCudaError(cudaMemset(slot.wavelet.GetPointer(), 0, slot.wavelet.size), VEXA_INSUFFICIENT_DEVICE_MEMORY,
                     "EncoderJ2kMemorySpace", __LINE__, "cudaMemset");
    // Lets AddImageToBatch skip its own clear for the first image in this slot.
    slot.waveletCleared = true;
  }
  try {
    // Committed after the device arena because the host layout also depends on the tilesPerPass
    // that the loop settled on.
    hostArena.CommitHost();
  } catch (const vexaException&) {
    trace.WriteMessage("\tEncoderJ2kMemorySpace: Commit failed when the amount of requested CPU memory is : " +
                       std::to_string(hostArena.size));
    throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "EncoderJ2kMemorySpace", __LINE__);
  }
  for (EncoderJ2kSlot& slot : slots) {
    int32_t* lblocks = static_cast<int32_t*>(slot.hostLblocks.GetPointer());
    // JPEG 2000 starts the Lblock of every code-block at 3. The fill needs the host commit above,
    // and covers the code-blocks of the whole image at 4 bytes each.
    std::fill(lblocks, lblocks + slot.hostLblocks.size / 4, 3);
  }
  ready_ = 1;
  if (ready) *ready = 1;
}
