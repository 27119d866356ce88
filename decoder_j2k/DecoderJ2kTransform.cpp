// Single-image decoding, and the image preparation both paths share: headers, tile-part index,
// memory plan, window and resolution, the tiles to decode; then the parallel tile loop and the
// report.
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "core/CudaHelpers.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaException.h"
#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/BitStreamReader.h"
#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/CodeblockGather.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2k.h"
#include "decoder_j2k/DecoderJ2kImageGeometry.h"
#include "decoder_j2k/DecoderJ2kTileWork.h"
#include "decoder_j2k/FormatJP2/JP2FileInfo.h"
#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"
#include "platform/HappensBefore.h"

namespace {

// Runs `body` on `threads` OpenMP threads. libgomp's fork and join are invisible to
// ThreadSanitizer (it is not instrumented), so they are stated here; the function itself is not
// instrumented, since the region reads what the compiler passes it before any statement of ours.
template <class Body>
__attribute__((no_sanitize_thread, noinline)) void RunTileThreads(int32_t threads, const char* fork,
                                                                  const char* join, const Body& body) {
  // Each thread of the team acquires what the caller released on `fork`, and the caller acquires
  // what each released on `join`. This orders writes made before the region ahead of the body, and
  // the body's writes ahead of whatever follows.
  vexa::HappensBefore(fork);
#pragma omp parallel num_threads(threads)
  {
    vexa::HappensAfter(fork);
    body();
    vexa::HappensBefore(join);
  }
  vexa::HappensAfter(join);
}

uint32_t ClampU32(uint32_t v, uint32_t hi) { return v < hi ? v : hi; }

}  // namespace

// The comment pointer and its length are carried across the wipe, so a text the caller still holds
// there is not lost at the start of a decode. Everything else restarts from zero, which the timers
// that Transform adds to with += depend on.
void ZeroReportFigures(vexaDecoderJ2kReport_t* report) {
  char* comment = report->comment;
  const uint32_t commentLength = report->commentLength;
  *report = vexaDecoderJ2kReport_t{};
  report->comment = comment;
  report->commentLength = commentLength;
}

// Takes a slot from raw bytes to a filled DecoderTileWork. The order matters: `memory` is the
// caller's allocation step and runs after the image has been checked and planned but before
// anything is uploaded or cleared. Buffer addresses are read only after it, since it may replace
// the buffers. Errors are thrown with the slot state untouched; restoring it is left to the
// caller.
void Decoder_J2K::PrepareImage(int32_t slotIndex, const vexaDecoderJ2kDynamicParameters_t* parameters,
                               const uint8_t* data, uint64_t size, const MemoryStep& memory) {
  DecoderJ2kParameters& sp = Parameters();
  DecoderJ2kSlot& slot = memorySpace_.slots[static_cast<size_t>(slotIndex)];
  SetSlotParameters(slot, parameters);
  if (!ReadHeaders(slot, data, size)) throw vexaException(VEXA_INVALID_FORMAT, "Decoder_J2K", __LINE__);
  CodestreamInfo& ci = *slot.codestreamInfo;
  const vexaSurfaceFormat_t format = static_cast<vexaSurfaceFormat_t>(slot.parameters.surfaceFormat);
  const int32_t channels = GetOutputChannels(format);

  uint32_t maxDepth = 0;
  for (const auto& c : ci.components) maxDepth = std::max(maxDepth, static_cast<uint32_t>(std::max(c->bitDepth, 0)));
  memorySpace_.maxDepth = maxDepth;
  // A codeblock of B bit planes has at most 3B - 2 coding passes, because the first plane has only
  // a cleanup pass: 8 bits give 22. A non-zero decodePasses can lower this figure but not raise
  // it, and a depth of 0 counts as one pass.
  uint32_t passes = maxDepth > 0 ? 3 * maxDepth - 2 : 1;
  if (slot.parameters.decodePasses != 0) passes = std::min(passes, slot.parameters.decodePasses);
  slot.parameters.decodePasses = passes;
  // Components beyond the output channels are not decoded.
  for (int32_t c = 0; c < ci.componentCount; ++c) ci.componentMask[c] = c >= channels;
  // imageInfo belongs to the decoder's own parameters, not to this stream, so an image with
  // another component count is refused here.
  if (sp.imageInfo->componentCount != ci.componentCount) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", 430);

  // Tile-part index: the tile-part headers may change the coding style, so the layout is
  // planned from the image model they leave.
  const int32_t fullWidth = ci.maxComponentWidth, fullHeight = ci.maxComponentHeight;
  slot.bitStreamReader = std::make_unique<BitStreamReader>();
  slot.bitStreamReader->Init(slot.headerDecoder.get(), slot.binaryReader.get(), &ci, &sp, &slot.parameters);
  BitStreamReader& index = *slot.bitStreamReader;
  for (int32_t t = 0; t < ci.tileCount; ++t) {
    if (const char* refusal = ci.FindUnsupportedFeature(t)) {
      traceContext_.WriteMessage(std::string("Error: ") + refusal);
      throw vexaException(VEXA_UNSUPPORTED_FORMAT, "Decoder_J2K", __LINE__);
    }
  }
  // Tier-1 writes integers for the 5/3 filter and floats for the 9/7 one into every plane.
  for (int32_t t = 0; t < ci.tileCount; ++t) {
    for (int32_t c = 0; c < ci.componentCount; ++c) {
      if (ci.TileComponent(t, c).wavelet != ci.TileComponent(0, 0).wavelet) {
        traceContext_.WriteMessage("Error: Tile-components with different wavelet filters are not supported");
        throw vexaException(VEXA_UNSUPPORTED_FORMAT, "Decoder_J2K", __LINE__);
      }
    }
  }
  const DecoderImagePlan plan = PlanImage(ci, index, channels);

  DecoderJ2kGeometry g;
  g.width = static_cast<uint32_t>(std::max(fullWidth, 1));
  g.height = static_cast<uint32_t>(std::max(fullHeight, 1));
  g.tileWidth = plan.planeWidth;
  g.tileHeight = plan.planeHeight;
  // The plane count follows the larger of coded components and output channels, plus one: three
  // components shown on one channel still give 3 + 1 = 4.
  g.planes = static_cast<uint32_t>(std::max(ci.componentCount, channels) + 1);
  g.tiles = static_cast<uint64_t>(std::max(ci.tileCount, 1));
  g.codeblocksPerTile = plan.codeblocksPerTile;
  g.gatherBytes = plan.gatherBytes;

  // Window at full resolution, clamped to the image (its far edge too), then reduced.
  const int32_t reduction = std::max(0, plan.minLevels - index.resolution);
  const uint32_t W = static_cast<uint32_t>(ci.width), H = static_cast<uint32_t>(ci.height);
  uint32_t wx = 0, wy = 0, ww = 0, wh = 0;
  // A zero width or height asks for the whole image. ww stays 0 in that case, and from here on ww
  // == 0 is the mark for "no window".
  if (slot.parameters.windowWidth != 0 && slot.parameters.windowHeight != 0) {
    wx = ClampU32(slot.parameters.windowX0, W);
    wy = ClampU32(slot.parameters.windowY0, H);
    // wx was clamped to W first, so W - wx cannot wrap. With W = 100, an origin of 90 and a width
    // of 50 leave 10, while an origin of 100 or more leaves 0 and is refused below.
    ww = ClampU32(slot.parameters.windowWidth, W - wx);
    wh = ClampU32(slot.parameters.windowHeight, H - wy);
    if (sp.maxWindowWidth) ww = std::min(ww, sp.maxWindowWidth);
    if (sp.maxWindowHeight) wh = std::min(wh, sp.maxWindowHeight);
    if (ww == 0 || wh == 0) {
      traceContext_.WriteMessage("Error: the decode window lies outside the image");
      throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
    }
    // One halving, rounded up, for each resolution level left out: 101 becomes 51, then 26.
    for (int32_t k = 0; k < reduction; ++k) {
      wx = (wx + 1) / 2;
      wy = (wy + 1) / 2;
      ww = (ww + 1) / 2;
      wh = (wh + 1) / 2;
    }
  }
  uint32_t reducedW = 0, reducedH = 0;
  GetReducedImageSize(ci, plan, reduction, &reducedW, &reducedH);
  slot.reducedWidth = reducedW;
  slot.reducedHeight = reducedH;
  if (ww != 0) {
    // Origin and size were rounded up separately, so their sum can pass the reduced edge. For
    // instance x = 3 and width 3 in a 6-wide image become 2 and 2, and if the reduced image is 3
    // wide the width has to be cut to 1.
    wx = std::min(wx, reducedW);
    wy = std::min(wy, reducedH);
    ww = std::min(ww, reducedW - wx);
    wh = std::min(wh, reducedH - wy);
    if (ww == 0 || wh == 0) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
    // A window that covers the whole reduced image is turned back into "no window", so it is
    // handled exactly like a request without one.
    if (wx == 0 && wy == 0 && ww == reducedW && wh == reducedH) ww = wh = 0;
  }
  slot.windowX0 = ww ? wx : 0;
  slot.windowY0 = ww ? wy : 0;
  slot.windowWidth = ww;
  slot.windowHeight = wh;
  windowX0_ = slot.windowX0;
  windowY0_ = slot.windowY0;
  windowWidth_ = ww;
  windowHeight_ = wh;

  // Output size, checked before any memory is planned for an image that the surface cannot take,
  // and against the surface itself before anything is written into it.
  const uint32_t outW = ww ? ww : reducedW, outH = ww ? wh : reducedH;
  if (outW == 0 || outH == 0) throw vexaException(VEXA_INVALID_FORMAT, "Decoder_J2K", __LINE__);
  uint32_t surfaceW = 0, surfaceH = 0;
  memorySpace_.PlanOutputSurface(g, memorySpace_.surfaceFormat, &surfaceW, &surfaceH);
  if (outW > surfaceW || outH > surfaceH) throw vexaException(VEXA_INVALID_SIZE, "vexaDeviceSurfaceBuffer", 106);
  memory(g);

  const cudaStream_t stream = streams_[static_cast<size_t>(slot.streamIndex)];
  UploadPalette(slot, slotIndex, stream);
  // The flag spares the clear when nothing has been decoded into the planes since the last one.
  // Transform drops it just before the tile loop, so an image that fails earlier leaves the planes
  // clear for the next.
  if (!slot.planesCleared) {
    // Cleared before anything of this image runs, on the stream that runs first.
    ThrowOnCudaError(cudaMemset(slot.tilePlanes.GetPointer(), 0, slot.tilePlanes.size), VEXA_EXECUTION_FAILURE,
                     "Decoder_J2K", __LINE__, "cudaMemset");
    slot.planesCleared = 1;
  }
  LayOutPlanes(slot);
  DecoderJ2kMemorySpace::EnsureTileReaders(slot, static_cast<size_t>(ci.tileCount));
  for (int32_t t = 0; t < ci.tileCount; ++t) {
    slot.tileReaders[t]->SetCodestream(&index);
    slot.tileReaders[t]->resetBudgetsAtFirstTile = false;
  }
  // The byte count restarts from the headers, plus two bytes when truncationMode is zero, and
  // FillReport later reports it as codestreamBytes. The tile budgets are likewise put back to
  // their initial values before any tile is read.
  index.acceptedBytes = index.headerBytes + (slot.parameters.truncationMode ? 0 : 2);
  index.tileBudgets = index.initialTileBudgets;
  slot.codeblockCount = 0;

  const vexaDeviceSurfaceBuffer& surface = *memorySpace_.outputSurface;
  // The earlier test used planned dimensions. This one uses the surface actually held and adds the
  // row pitch, which depends on the format as well as on the width.
  if (outW > surface.maxWidth || outH > surface.maxHeight || GetSurfacePitch(format, outW) > surface.maxPitch) {
    throw vexaException(VEXA_INVALID_SIZE, "vexaDeviceSurfaceBuffer", 106);
  }

  // Everything the tile threads share is collected here. The object keeps plain pointers to the
  // slot and its codestream info, so both must stay in place until the threads have finished.
  slot.work = std::make_unique<DecoderTileWork>();
  DecoderTileWork& work = *slot.work;
  work.parts = ListTileParts(ci, plan, reduction, slot.windowX0, slot.windowY0, ww, wh);
  work.image = &ci;
  work.slot = &slot;
  // All slots share one palette buffer, divided into tables of kPaletteTableBytes: slot 2 starts
  // at twice that size.
  work.paletteTable = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(memorySpace_.paletteTables.GetPointer()) +
                                                        DecoderJ2kMemorySpace::kPaletteTableBytes * slotIndex);
  work.channels = channels;
  work.outputWidth = static_cast<int32_t>(outW);
  work.reduction = reduction;
  work.minLevels = plan.minLevels;
  work.codeblocksPerTile = static_cast<int64_t>(plan.codeblocksPerTile);
  // One tile-component can speak for all of them because mixed filters were refused above.
  work.reversible = ci.TileComponent(0, 0).wavelet == 1;
  work.sortByWidth = SortCodeblocksByWidth(ci.quantizationStyle, ci.codeblockSize.size() > 0 ? ci.codeblockSize[0] : 0,
                                           ci.codeblockSize.size() > 1 ? ci.codeblockSize[1] : 0,
                                           int64_t{fullWidth} * fullHeight);
  // The share of the possible passes that will be decoded: 11 of 22 at 8 bits gives 0.5. The inner
  // max keeps the divisor positive at depth 0, and the outer min caps the result at 1.
  work.passFraction = std::min(1.0, static_cast<double>(passes) / std::max(1.0, 3.0 * maxDepth - 2.0));
  work.maxCodeblockWidth = plan.maxCodeblockWidth;
  work.maxCodeblockHeight = plan.maxCodeblockHeight;
  // Running offsets into the gather buffer. Entry i belongs to parts[i], not to tile i, since a
  // window may list only some tiles. Sizes of 100, 50 and 70 give offsets 0, 100 and 150, and the
  // total of 220 is what must fit the slot's capacity.
  int64_t position = 0;
  for (const DecoderTilePart& part : work.parts) {
    work.gatherOffset.push_back(position);
    const int64_t bytes = static_cast<int64_t>(plan.tileGatherBytes[static_cast<size_t>(part.tile)]);
    work.gatherSize.push_back(bytes);
    position += bytes;
  }
  if (static_cast<uint64_t>(position) > slot.gatherCapacity) throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", __LINE__);
  work.tileCodeblocks.assign(work.parts.size(), 0);
}

// Grows the memory space to fit g and turns a shortage into one of two messages, depending on
// whether reallocation is allowed. The two line arguments let each caller report its own error
// positions. Exceptions other than a device memory shortage pass through unchanged.
void Decoder_J2K::AllocateFor(const DecoderJ2kGeometry& g, int disabledLine, int failedLine) {
  const bool growth = Parameters().enableMemoryReallocation != 0;
  uint8_t committed = 0, created = 0;
  try {
    memorySpace_.Allocate(g, memorySpace_.surfaceFormat, memorySpace_.slotCount, nullptr, growth, &committed, &created);
  } catch (const vexaException& e) {
    if (e.GetStatus() != VEXA_INSUFFICIENT_DEVICE_MEMORY) throw;
    if (!growth) {
      Fail("Error: more memory is needed to decode this image, but memory reallocation is disabled.",
           VEXA_INSUFFICIENT_DEVICE_MEMORY, disabledLine);
    }
    // A shortage thrown while growth is allowed is treated like an allocation that was not
    // committed, so both end in the message below.
    committed = 0;
  }
  if (!committed) {
    Fail("Error: more memory is needed to decode this image, but memory reallocation is failed.",
         VEXA_INSUFFICIENT_DEVICE_MEMORY, failedLine);
  }
}

// Decodes one image on slot 0 and returns when the device has finished. The slot goes through
// Reading, Indexed and TilesDone and back to Free; the failure paths handled below also set Free
// before throwing, because a slot left in another state would make the next call fail the test at
// the top.
void Decoder_J2K::Transform(const vexaDecoderJ2kDynamicParameters_t* parameters, const uint8_t* data, uint64_t size,
                            vexaDecoderJ2kReport_t* report) {
  if (!ready_) {
    traceContext_.WriteMessage("Library init failed");
    traceContext_.Flush();
    throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", 335);
  }
  if (!report || (!data && size != 0)) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
  for (const DecoderJ2kSlot& s : memorySpace_.slots) {
    // A batch in progress owns the slots and the output surface.
    if (s.state != kDecoderSlotFree) throw vexaException(VEXA_UNAPPLICABLE_OPERATION, "Decoder_J2K", __LINE__);
  }
  DecoderJ2kParameters& sp = Parameters();
  DecoderJ2kSlot& slot = memorySpace_.slots[0];
  slot.state = kDecoderSlotReading;
  slot.streamIndex = 0;
  slot.slotTimer->Start();
  if (sp.traceWarnings) stageTimer_.Start();
  ZeroReportFigures(report);
  const cudaStream_t stream = streams_[0];
  try {
    // The allocation step splits the timing. Time up to it is added to tier2Time, the allocation
    // itself goes to memoryTime, and the stage timer restarts afterwards so that no interval is
    // counted twice.
    PrepareImage(0, parameters, data, size, [&](const DecoderJ2kGeometry& g) {
      if (sp.traceWarnings) {
        report->tier2Time += stageTimer_.Seconds();
        allocationTimer_.Start();
      }
      AllocateFor(g, 451, 456);
      if (sp.traceWarnings) {
        report->memoryTime = allocationTimer_.Seconds();
        stageTimer_.Start();
      }
    });
  } catch (...) {
    slot.state = kDecoderSlotFree;
    throw;
  }
  slot.state = kDecoderSlotIndexed;
  DecoderTileWork& work = *slot.work;
  work.report = report;

  // Threads: one per tile up to the Tier-2 thread count and the tiles in flight. A byte budget
  // passes what a tile leaves over on to the next tile, so budgets are read tile after tile.
  const int32_t listed = static_cast<int32_t>(work.parts.size());
  // Zero selects three threads. The request is then capped at 64, at the number of listed tiles
  // and at the tiles in flight.
  if (slot.parameters.tier2Threads == 0) slot.parameters.tier2Threads = 3;
  int32_t threads = static_cast<int32_t>(std::min<uint32_t>(slot.parameters.tier2Threads, 64));
  threads = std::min(threads, std::max(listed, 1));
  if (slot.bitStreamReader->budget != BitStreamReader::kNoBudgetLimit) threads = 1;
  threads = std::max(1, std::min(threads, memorySpace_.tilesInFlight));
  int32_t chunk = 1;
  if (listed > 1 && memorySpace_.tilesInFlight > 1) {
    // Tiles a thread takes at a time, chosen so that threads * chunk stays within tilesInFlight.
    // With 10 tiles, 3 threads and 8 in flight, an even share is 4 but memory allows 8 / 3 = 2, so
    // the chunk is 2.
    chunk = std::max(1, std::min((listed + threads - 1) / threads, memorySpace_.tilesInFlight / threads));
  }
  work.threads = threads;
  work.chunk = chunk;
  for (int32_t i = 0; i < threads; ++i) {
    // A lone thread stays on the slot's own stream, while a larger team shares the streams in
    // rotation. The wait after the loop relies on this split.
    work.streams.push_back(threads == 1 ? stream : streams_[static_cast<size_t>(i % kStreamCount)]);
  }
  work.tileSlotDirty.assign(static_cast<size_t>(threads), std::vector<uint8_t>(static_cast<size_t>(chunk), 0));
  // The kernels queued below write into the planes: they are no longer clear afterwards.
  slot.planesCleared = 0;

  work.timeStages = sp.traceWarnings != 0;
  omp_set_num_threads(threads);
  // An exception may not leave an OpenMP region, so a failure in a tile thread comes back through
  // work.error and is rethrown further down.
  RunTileThreads(threads, &work.forkEdge, &work.joinEdge, [this, &work] { DecodeTiles(work); });
  // The threads timed their stages; what follows (the final wait) counts as post-processing.
  if (sp.traceWarnings) stageTimer_.Start();

  for (const std::string& line : work.messages) traceContext_.WriteMessage(line);
  slot.codeblockCount = work.codeblocks.load();
  report->codeblocks = slot.codeblockCount;
  slot.state = kDecoderSlotTilesDone;
  // One thread queued work on a single stream, so waiting for that stream is enough; several
  // threads used several streams, so the whole device is awaited. This comes before work.error is
  // looked at, so that the slot is not freed while kernels are still running on its memory.
  const cudaError_t wait = threads == 1 ? cudaStreamSynchronize(stream) : cudaDeviceSynchronize();
  if (wait != cudaSuccess) {
    ClearCudaLastError();
    traceContext_.WriteMessage("Internal error");
    traceContext_.Flush();
    slot.state = kDecoderSlotFree;
    throw vexaException(VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__);
  }
  if (work.error) {
    slot.state = kDecoderSlotFree;
    std::rethrow_exception(work.error);
  }
  if (sp.traceWarnings) report->postProcessingTime += stageTimer_.Seconds();
  report->totalTime = slot.slotTimer->Seconds();
  ++transformCount_;
  FillReport(0, report);
  slot.state = kDecoderSlotFree;
}

// Describes the decoded image twice: in the report, and in the output surface, whose format,
// channels and size are set here. The slot must still hold the codestream info of that image.
void Decoder_J2K::FillReport(int32_t slotIndex, vexaDecoderJ2kReport_t* report) {
  DecoderJ2kSlot& slot = memorySpace_.slots.at(static_cast<size_t>(slotIndex));
  if (!slot.codestreamInfo) throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", 203);
  const CodestreamInfo& ci = *slot.codestreamInfo;
  vexaDeviceSurfaceBuffer& surface = *memorySpace_.outputSurface;
  const vexaSurfaceFormat_t format = static_cast<vexaSurfaceFormat_t>(slot.parameters.surfaceFormat);
  uint32_t w = slot.reducedWidth, h = slot.reducedHeight;
  if (slot.windowWidth && slot.windowHeight) {
    w = std::min(w, slot.windowWidth);
    h = std::min(h, slot.windowHeight);
  }
  surface.format = format;
  surface.bytesPerSample = static_cast<float>(GetSurfaceBytesPerChannel(format));
  surface.channels = GetSurfaceChannels(format);
  surface.SetSize(w, h);
  report->width = w;
  report->height = h;
  const uint64_t channels = GetSurfaceChannels(format), bytes = GetSurfaceBytesPerChannel(format);
  // Each row is rounded up to a multiple of 4 bytes before it is multiplied by the height: 5
  // pixels of 3 one-byte channels take 15 bytes, counted as 16. The 64-bit operands keep the
  // product from wrapping at 32 bits.
  report->outputBytes = (w * channels * bytes + 3) / 4 * 4 * h;
  report->codestreamBytes =
      slot.bitStreamReader ? static_cast<uint64_t>(std::max<int64_t>(slot.bitStreamReader->acceptedBytes.load(), 0)) : 0;
  report->components = ci.componentCount;
  report->bitDepth = static_cast<int32_t>(GetSurfaceBitDepth(format));
  report->tiles = ci.tileCount;
  report->tilesX = ci.tilesX;
  report->tilesY = ci.tilesY;
  // Every decomposition level adds one resolution to the lowest one, so 5 levels give 6.
  report->resolutionLevels = ci.levels + 1;
  report->codeblockWidth = ci.codeblockSize.size() > 0 ? ci.codeblockSize[0] : 0;
  report->codeblockHeight = ci.codeblockSize.size() > 1 ? ci.codeblockSize[1] : 0;
  report->progressionOrder = ci.progressionOrder;
  report->waveletFilter = ci.wavelet == 1 ? 1 : 0;
  report->mctType = ci.tileCount > 0 ? ci.GetMctType(0) : 0;
  const std::string& comment = slot.headerDecoder ? slot.headerDecoder->comment : std::string();
  report->comment = nullptr;
  report->commentLength = 0;
  if (!comment.empty()) {
    // The extra zeroed byte terminates the text and is not part of commentLength. The array leaves
    // with the report, so whoever holds the report must release it with delete[].
    report->comment = new char[comment.size() + 1]();
    std::memcpy(report->comment, comment.data(), comment.size());
    report->commentLength = static_cast<uint32_t>(comment.size());
  }
}
