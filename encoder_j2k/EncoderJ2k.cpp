/*
 * Turns an image on a CUDA surface into a JPEG 2000 codestream or JP2 file, working through the
 * tiles in passes. Construction checks the surface and parameters and sets up slots, streams and
 * memory once; Transform then reuses slot 0 for each image. Every pass runs preprocessing, wavelet
 * and Tier-1 on one stream, then appends its tiles' code-blocks to host tables through offsets
 * kept in the slot. After the last pass the host counts zero bit-planes, builds the codestream and
 * writes the output. Failed kernel launches stay pending as the CUDA last error until a later
 * check turns them into an exception.
 */
#include "encoder_j2k/EncoderJ2k.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/CudaHelpers.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaException.h"
#include "encoder_j2k/CodeblockGathering.h"
#include "encoder_j2k/CodestreamWriter.h"
#include "encoder_j2k/EncoderParametersTrace.h"
#include "encoder_j2k/ForwardDWT.h"
#include "encoder_j2k/Preprocessing.h"
#include "encoder_j2k/Quantization.h"
#include "encoder_j2k/SubbandTree.h"
#include "encoder_j2k/Tier1Encode.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "platform/win/PerformanceCounter.h"

namespace {

// Steps until one side of a tile at origin t with extent u is decomposed to nothing.
int32_t CountLevelSteps(int64_t u, int64_t t) {
  // Halves the extent until it is gone and counts the steps; an odd extent rounds up at an odd
  // origin and down otherwise. An extent of 3 at origin 0 goes 3, 1, 0 and gives 2; at origin 1 it
  // goes 3, 2, 1, 0 and gives 3. An extent of 0 gives 0.
  int32_t k = 0;
  while (u >= 1) {
    ++k;
    // A single sample ends the count at once; at an odd origin the round-up branch would hold it
    // at 1 for further steps.
    if (u == 1) {
      u = 0;
    } else if ((t & 1) && (u & 1)) {
      u = u / 2 + 1;
    } else {
      u = u / 2;
    }
    t = t == 1 ? 0 : (t + 1) / 2;
  }
  return k;
}

// The index counts elements of T, not bytes. Only the address is computed, so this serves device
// buffers as well as host ones; the caller keeps the index inside the buffer.
template <class T>
T* At(const MemSpaceBuffer& buffer, int64_t index) {
  return static_cast<T*>(buffer.GetPointer()) + index;
}

}  // namespace

// The longer side decides, because the larger of the two counts is the cap. A 6 x 1 tile at origin
// 0 counts 3 and 1, so 5 levels become 3 while 2 levels stay 2.
int32_t Encoder_J2K::LimitLevels(int32_t levels, int32_t width, int32_t height, int32_t x0, int32_t y0) {
  const int32_t k = std::max(CountLevelSteps(width, x0), CountLevelSteps(height, y0));
  return levels >= k ? k : levels;
}

// Never returns. The message reaches the trace before the throw, whereas the places that throw
// vexaException directly leave no text there.
void Encoder_J2K::Fail(const char* message, vexaStatus_t status, int line) {
  trace_.WriteMessage(message);
  throw vexaException(status, "Encoder_J2K", line);
}

// The memory space is built before the body can test the parameters, so a null pointer is replaced
// by a zeroed record here and refused further down.
Encoder_J2K::Encoder_J2K(const vexaEncoderJ2kStaticParameters_t* staticParameters, vexaSurfaceFormat_t surfaceFormat,
                         uint32_t maxWidth, uint32_t maxHeight, uint32_t batchSize, uint32_t bytesPerSample,
                         uint32_t channels, vexaDeviceSurfaceBuffer* source)
    : memorySpace_(staticParameters ? *staticParameters : vexaEncoderJ2kStaticParameters_t{}) {
  trace_.Attach(GetEncoderTraceContext());
  try {
    // isDirect selects which of the two pointers backs the surface, and only that one is tested.
    if (!source || (source->isDirect ? source->directPointer == nullptr : source->arenaSlice.arenaBase == nullptr)) {
      Fail("Surface buffer is NULL", VEXA_INVALID_VALUE, __LINE__);
    }
    // A surface larger than the encoder's maximum is accepted; only one too small for it is
    // refused. The height is treated the same way.
    if (maxWidth > source->maxWidth) {
      Fail("Input maxWidth does not match surface maxWidth", VEXA_INVALID_SIZE, __LINE__);
    }
    if (maxHeight > source->maxHeight) {
      Fail("Input maxHeight does not match surface maxHeight", VEXA_INVALID_SIZE, __LINE__);
    }
    if (channels != source->channels) {
      Fail("Input number of channels does not match surface number of channels", VEXA_INVALID_VALUE, __LINE__);
    }
    if (!staticParameters) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
    ThrowOnCudaError(cudaEventCreate(&event_), VEXA_INSUFFICIENT_DEVICE_MEMORY, "Encoder_J2K", __LINE__,
                     "cudaEventCreate");
    // Must be set before Init, which reads the surface's pitch and height through source_ for the
    // deeper planar RGB formats.
    source_ = source;
    Init(staticParameters, surfaceFormat, maxWidth, maxHeight, batchSize, bytesPerSample, channels);
  } catch (...) {
    Teardown();  // the destructor does not run for a failed constructor
    throw;
  }
}

Encoder_J2K::~Encoder_J2K() { Teardown(); }

// Runs on past each failure so that one bad release does not keep the rest from being freed; the
// status reports the last failure met.
vexaStatus_t Encoder_J2K::Teardown() noexcept {
  if (tornDown_) return VEXA_OK;
  tornDown_ = true;
  vexaStatus_t status = VEXA_OK;
  for (EncoderJ2kSlot& slot : memorySpace_.slots) {
    slot.FreeBandTrees();
    // FreeBandTrees hands back no status here, so trouble is noticed through the pending CUDA
    // error. It is cleared to let the next slot be judged on its own.
    if (cudaPeekAtLastError() != cudaSuccess) {
      ClearCudaLastError();
      status = VEXA_EXECUTION_FAILURE;
    }
  }
  for (cudaStream_t s : streams_) {
    if (cudaStreamDestroy(s) != cudaSuccess) status = VEXA_EXECUTION_FAILURE;
  }
  streams_.clear();
  if (event_ && cudaEventDestroy(event_) != cudaSuccess) status = VEXA_EXECUTION_FAILURE;
  event_ = nullptr;
  // The function is noexcept, so an exception leaving Release would end the process; it becomes a
  // status instead.
  try {
    memorySpace_.Release();
  } catch (...) {
    status = VEXA_INTERNAL_ERROR;
  }
  ClearCudaLastError();
  trace_.Detach();
  return status;
}

void Encoder_J2K::Init(const vexaEncoderJ2kStaticParameters_t* sp, vexaSurfaceFormat_t surfaceFormat,
                       uint32_t maxWidth, uint32_t maxHeight, uint32_t batchSize, uint32_t bytesPerSample,
                       uint32_t channels) {
  if (!sp || maxWidth == 0 || maxHeight == 0 || batchSize == 0 || channels == 0 ||
      (bytesPerSample != 1 && bytesPerSample != 2)) {
    throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  }
  maxWidth_ = maxWidth;
  maxHeight_ = maxHeight;
  // Rows are rounded up to a multiple of 4 bytes: 1001 pixels of 3 one-byte channels take 3003
  // bytes and get a pitch of 3004.
  sourcePitch_ = static_cast<int32_t>((maxWidth * bytesPerSample * channels + 3) / 4 * 4);
  sourceBytes_ = static_cast<int64_t>(maxHeight) * sourcePitch_;
  batchSize_ = batchSize;
  channels_ = channels;
  surfaceFormat_ = ToPlanarSurfaceFormat(surfaceFormat);
  bitDepth_ = static_cast<int32_t>(GetSurfaceBitDepth(surfaceFormat_));
  // The requested depth can only lower the format's own: a 12-bit format with 10 requested codes
  // 10 bits, with 16 requested it stays at 12. Zero or less means no request, and 1 to 7 are
  // refused.
  if (sp->outputBitDepth > 0) {
    if (sp->outputBitDepth < 8) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
    bitDepth_ = std::min(bitDepth_, sp->outputBitDepth);
  }
  if (bitDepth_ <= 0 || bitDepth_ > 16) throw vexaException(VEXA_UNSUPPORTED_SURFACE, "Encoder_J2K", __LINE__);

  staticParameters_ = *sp;
  maxQuality_ = sp->maxQuality;
  // Traced ahead of the checks below, so values they refuse can still be seen in the trace.
  TraceEncoderStaticParameters(trace_, &staticParameters_);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(maxQuality_ > 0.0f && maxQuality_ <= 150.0f)) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  // T.800 A.6.1: at most 32 decomposition levels.
  if (sp->levels < 0 || sp->levels > 32) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);

  // Subsampling factors: 0 means the default 1; T.800 A.5.1 allows 1..255.
  const int32_t factors[3][2] = {{sp->ss1_x, sp->ss1_y}, {sp->ss2_x, sp->ss2_y}, {sp->ss3_x, sp->ss3_y}};
  for (const auto& f : factors) {
    for (int32_t v : f) {
      if (v < 0 || v > 255) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
    }
  }
  if (sp->overwriteSurfaceBitDepth > 0 && sp->overwriteSurfaceBitDepth < 8) {
    throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  }

  // The slot list grows to the batch size but never shrinks.
  memorySpace_.slots.resize(std::max<size_t>(memorySpace_.slots.size(), batchSize));
  cbw_ = 1 << GetCodeblockExponent(sp->codeblockWidth);
  cbh_ = 1 << GetCodeblockExponent(sp->codeblockHeight);
  for (EncoderJ2kSlot& slot : memorySpace_.slots) {
    slot.state = kSlotFree;
    slot.streamIndex = -1;
    slot.bitDepth = bitDepth_;
    // Starts from the encoder's depth and can only go down: with bitDepth_ at 10, an override of
    // 12 leaves 10 and one of 8 gives 8. Preprocess passes both depths on.
    if (sp->overwriteSurfaceBitDepth > 0) slot.bitDepth = std::min(slot.bitDepth, sp->overwriteSurfaceBitDepth);
    if (slot.bitDepth <= 0 || slot.bitDepth > 16) {
      throw vexaException(VEXA_UNSUPPORTED_SURFACE, "Encoder_J2K", __LINE__);
    }
    // No tile size means one tile as large as the maximum image, and a larger tile is cut to it:
    // 4096 asked for with a maximum width of 1920 gives 1920.
    slot.tileWidth = static_cast<int32_t>(
        std::min<int64_t>(sp->tileWidth > 0 ? sp->tileWidth : maxWidth, maxWidth));
    slot.tileHeight = static_cast<int32_t>(
        std::min<int64_t>(sp->tileHeight > 0 ? sp->tileHeight : maxHeight, maxHeight));
    // Without a tile size, a maximum that does not fit 31 bits turns negative in the cast above
    // and is caught here.
    if (slot.tileWidth <= 0 || slot.tileHeight <= 0) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
    TileGrid& grid = slot.grid;
    grid.Init(surfaceFormat_, slot.bitDepth, static_cast<int32_t>(maxWidth), static_cast<int32_t>(maxHeight),
              slot.tileWidth, slot.tileHeight);
    grid.noMCT = sp->noMCT;
    grid.yuvSource = sp->yuvSubsampledFormat;
    grid.codeblockWidthExponent = GetCodeblockExponent(sp->codeblockWidth);
    grid.codeblockHeightExponent = GetCodeblockExponent(sp->codeblockHeight);
    grid.XRsiz.assign(static_cast<size_t>(grid.components), 1);
    grid.YRsiz.assign(static_cast<size_t>(grid.components), 1);
    grid.subsampled = 0;
    // Only the first three components can take a factor, and with one or two channels only the
    // first; the others keep the 1 assigned above.
    for (int32_t c = 0; c < grid.components && c < 3; ++c) {
      if (c > 0 && channels <= 2) break;
      grid.XRsiz[c] = factors[c][0] > 0 ? factors[c][0] : 1;
      grid.YRsiz[c] = factors[c][1] > 0 ? factors[c][1] : 1;
      if (grid.XRsiz[c] * grid.YRsiz[c] > 1) grid.subsampled = 1;
    }
    if (surfaceFormat_ == VEXA_RGB12_PLANAR || surfaceFormat_ == VEXA_RGB16_PLANAR) {
      // Built from the surface's own pitch and height, which may exceed the encoder's maximums.
      // Widening before the multiplication keeps a large surface from overflowing 32 bits.
      grid.sourcePlaneStride = static_cast<uint64_t>(source_->maxPitch) * source_->maxHeight / 2;
    }
  }

  // A batch size of 1 needs one stream; larger batches get the full set. The loop only adds what
  // is lacking, so a repeated Init does not create duplicates.
  const size_t streamCount = batchSize < 2 ? 1 : kBatchStreams;
  while (streams_.size() < streamCount) {
    cudaStream_t s = nullptr;
    ThrowOnCudaError(cudaStreamCreate(&s), VEXA_INSUFFICIENT_DEVICE_MEMORY, "Encoder_J2K", __LINE__,
                     "cudaStreamCreate");
    streams_.push_back(s);
  }

  // Comes after the slots are laid out, and reports success through ready_ as well as by
  // exception.
  memorySpace_.Allocate(staticParameters_, maxWidth, maxHeight, channels, static_cast<uint32_t>(bitDepth_),
                        batchSize, &ready_);
  if (!ready_) {
    Fail("Error: more memory is needed to decode this image, but memory reallocation is failed.",
         VEXA_INSUFFICIENT_DEVICE_MEMORY, __LINE__);
  }
  Tier1BuffersPool* pool = static_cast<Tier1BuffersPool*>(memorySpace_.hostPools.GetPointer());
  std::memset(pool, 0, sizeof(Tier1BuffersPool));
  pool->itemCount = 0;
  pool->itemCapacity = kTier1PoolItems;
  // Catches CUDA errors left pending during setup by calls whose result was not looked at.
  if (cudaPeekAtLastError() != cudaSuccess) {
    ClearCudaLastError();
    throw vexaException(VEXA_INSUFFICIENT_DEVICE_MEMORY, "Encoder_J2K", __LINE__);
  }
}

// A slot without a stream has index -1 and falls back to stream 0, which exists from Init until
// Teardown.
cudaStream_t Encoder_J2K::SlotStream(const EncoderJ2kSlot& slot) const {
  const int32_t i = slot.streamIndex;
  return i >= 0 && static_cast<size_t>(i) < streams_.size() ? streams_[i] : streams_[0];
}

// Call it only after the last tile's copy has completed, since it works on the host records. The
// result goes to Tier2Encode, so that the QCD header matches the counts computed here.
int32_t Encoder_J2K::FinishZeroBitplanes(EncoderJ2kSlot& slot, uint32_t* largestLength) {
  int64_t shortened = 0;
  const int32_t extraGuardBits = slot.grid.ComputeZeroBitplanes(slot.mqBytesPerCodeblock, largestLength, &shortened);
  if (shortened > 0) {
    // Lossy coding too: a code-block cut or dropped by a full buffer is not the quality or size
    // the caller asked for, so the stream is not handed out as a good one.
    trace_.WriteMessage(staticParameters_.lossless
                            ? "Error: code-blocks did not fit their buffers; the image cannot be coded losslessly"
                            : "Error: code-blocks did not fit their buffers; coded data would be lost");
    throw vexaException(VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__);
  }
  return extraGuardBits;
}

void Encoder_J2K::SyncStage(cudaStream_t stream) {
  if (cudaStreamSynchronize(stream) != cudaSuccess) {
    ClearCudaLastError();
    trace_.WriteMessage("Internal error");
  }
}

// Runs before any GPU work. The comment is checked here as well as in Tier2Encode, which would
// refuse it only after the whole image had been coded.
void Encoder_J2K::CheckDynamic(const vexaEncoderJ2kDynamicParameters_t* dyn, uint32_t width, uint32_t height,
                               bool batch) {
  if (!dyn) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  if (dyn->targetStreamSize < 0) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  if (batch) {
    // The batch path accepts a negative quality (only 0, NaN and values above the maximum fail).
    if (dyn->quality == 0.0f || !(dyn->quality <= maxQuality_)) {
      throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
    }
  } else if (!IsValidQuality(dyn->quality, maxQuality_)) {
    throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  }
  if (width == 0 || height == 0 || width > maxWidth_ || height > maxHeight_) {
    throw vexaException(VEXA_INVALID_SIZE, "Encoder_J2K", __LINE__);
  }
  ValidateEncoderComment(dyn->comment);
}

// Lays the tiles out anew for this image, which may be smaller than the maximum. The slot's old
// band trees must already be freed, because their root pointers are overwritten with null here.
void Encoder_J2K::PrepareGrid(EncoderJ2kSlot& slot, uint32_t width, uint32_t height, int32_t targetStreamSize) {
  TileGrid& grid = slot.grid;
  grid.width = static_cast<int32_t>(width);
  grid.height = static_cast<int32_t>(height);
  grid.source = source_->GetPointer();
  grid.ComputeTiles(surfaceFormat_, targetStreamSize);
  slot.tileBandTrees.resize(static_cast<size_t>(std::max(grid.tileCount, 1)));
  for (auto& roots : slot.tileBandTrees) roots.assign(static_cast<size_t>(grid.components), nullptr);
  // GatherAndCopy appends at these offsets tile after tile, so each image has to start them at 0.
  slot.codeblockOffset = 0;
  slot.gatheredOffset = 0;
  // One buffer for the main header and one per packet; past kMaxPacketBuffers (each buffer
  // starts with its own allocation) all tile data goes into buffer 1 instead.
  constexpr int64_t kMaxPacketBuffers = 65536;
  // Uses the static level count, an upper bound, as the tiles' limit is applied later. With 5
  // levels and 3 components a tile needs 18 packets: 4 tiles give 72 packets and 73 buffers, while
  // 3641 tiles give 65538 packets and fall back to 2 buffers.
  const int64_t packets = static_cast<int64_t>(staticParameters_.levels + 1) * grid.tileCount * grid.components;
  slot.EnsureCodestreamBuffers(static_cast<int32_t>(packets + 1 <= kMaxPacketBuffers ? packets + 1 : 2));
}

// Fills the tile's planes by one of three routes: the colour transform for exactly three
// components unless noMCT is set, a per-component level shift for YUV sources that arrive
// subsampled, or a plain level shift.
void Encoder_J2K::Preprocess(EncoderJ2kSlot& slot, EncoderTile& tile, void* const* planes, cudaStream_t stream) {
  TileGrid& grid = slot.grid;
  const bool reversible = staticParameters_.lossless != 0;
  cudaError_t err;
  if (grid.components == 3 && !staticParameters_.noMCT) {
    err = ForwardColorTransform(grid, tile, planes, reversible, surfaceFormat_, slot.bitDepth, bitDepth_, stream);
  } else if (staticParameters_.yuvSubsampledFormat) {
    err = DCLevelShiftPerComponent(grid, tile, planes, reversible, surfaceFormat_, slot.bitDepth, bitDepth_, stream);
  } else {
    err = DCLevelShift(grid, tile, planes, reversible, surfaceFormat_, slot.bitDepth, bitDepth_, stream);
  }
  (void)err;  // a launch error stays pending for the check after Tier-1
  // Follows the colour transform, which combines the three components sample by sample and so
  // needs them at full resolution. A subsampled YUV source already has reduced planes and must not
  // be reduced again.
  if (!staticParameters_.yuvSubsampledFormat) {
    for (int32_t c = 0; c < grid.components; ++c) {
      if (grid.XRsiz[c] * grid.YRsiz[c] > 1) {
        grid.SubsampleComponent(tile, planes, reversible, c, grid.XRsiz[c], grid.YRsiz[c], stream);
      }
    }
  }
}

// Device arrays are sized per tile of a pass, so tile j starts j x codeblocksPerTile records in.
// The host code-block table and hostLblocks are passed from their start instead.
void Encoder_J2K::FillPoolItem(Tier1BuffersPool& pool, int32_t i, EncoderJ2kSlot& slot, int32_t j) {
  const int64_t cbT = slot.codeblocksPerTile;
  const int64_t first = cbT * j;
  const int64_t nbp = slot.bitplanes;
  pool.grids[i] = &slot.grid;
  pool.tiles[i] = nullptr;
  pool.maxCodeblocks[i] = nullptr;
  pool.jobCount[i] = 0;
  pool.codeblockCapacity[i] = static_cast<int32_t>(cbT);
  pool.codeblocks[i] = At<Codeblock>(slot.deviceCodeblocks, first);
  pool.hostCodeblocks[i] = At<Codeblock>(slot.hostCodeblocks, 0);
  pool.jobs[i] = At<CodeblockJob>(slot.deviceJobs, first);
  pool.hostJobs[i] = At<CodeblockJob>(slot.hostJobs, first);
  pool.truncations[i] = At<CodeblockTruncations>(slot.truncations, first);
  // Each code-block owns (width x height + 16) x (bit-planes + 1) bytes: a 32 x 32 block with 10
  // bit-planes takes 1040 x 11 = 11440.
  pool.contexts[i] = At<uint8_t>(slot.contexts, first * (cbw_ * cbh_ + 16) * (nbp + 1));
  // Three coding passes per bit-plane, so 10 bit-planes reserve 30 entries per code-block, here
  // and in the distortions.
  pool.decisionCounts[i] = At<int32_t>(slot.passBufferA, first * 3 * nbp);
  pool.distortions[i] = At<float>(slot.passBufferB, first * 3 * nbp);
  // One value for the whole pool, not per item, so all items of a pass must share the same bound.
  pool.bitplaneBound = static_cast<int32_t>(nbp);
  pool.mqBuffers[i] = At<uint8_t>(slot.deviceMQ, first * slot.mqBytesPerCodeblock);
  pool.mqBufferSize[i] = slot.mqBytesPerCodeblock;
  pool.gatherBufferSize[i] = static_cast<int32_t>(slot.gatherBytesPerTile);
  pool.largestSlope[i] = At<float>(slot.deviceSlopes, j);
  pool.codeblockInts[i] = At<int32_t>(slot.hostLblocks, 0);
  // The slot number comes from pointer subtraction, so slot must be an element of
  // memorySpace_.slots and not a copy.
  pool.bookkeeping[i][0] = static_cast<int32_t>(&slot - memorySpace_.slots.data());
  pool.bookkeeping[i][1] = j;
}

// Call it in tile order, since each call appends to the host tables where the previous one
// stopped. jobCount is the number Tier-1 left in the pool for this tile.
void Encoder_J2K::GatherAndCopy(EncoderJ2kSlot& slot, EncoderTile& tile, int32_t j, int32_t jobCount,
                                bool rateControl, cudaStream_t stream, vexaEncoderJ2kReport_t* report, bool batch) {
  const bool info = staticParameters_.info != 0;
  const int64_t first = slot.codeblocksPerTile * j;
  Codeblock* codeblocks = At<Codeblock>(slot.deviceCodeblocks, first);
  int64_t t0 = 0, t1 = 0, frequency = 1;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&t0);
  // Rate control decides where each code-block's data is cut, so it has to run before the bytes
  // are packed together.
  if (rateControl) {
    RateControlItem item{codeblocks,
                         At<CodeblockTruncations>(slot.truncations, first),
                         jobCount,
                         static_cast<int32_t>(slot.codeblocksPerTile),
                         0.0f,
                         At<int32_t>(slot.devicePartial, slot.partialPerTile * j),
                         At<int32_t>(slot.hostPartial, slot.partialPerTile * j)};
    RunPCRD(true, tile, item, At<float>(slot.deviceSlopes, j), cbw_, cbh_, slot.grid.components, stream, info);
    if (info && report && !batch) {
      SyncStage(stream);
      QueryPerformanceCounter(&t1);
      // Transform presets pcrd to -1, meaning rate control did not run; the first tile replaces
      // that with 0 before adding its time.
      report->pcrd = (report->pcrd < 0 ? 0 : report->pcrd) + static_cast<double>(t1 - t0) / frequency;
      t0 = t1;
    }
  }
  GatherItem gather{codeblocks,
                    jobCount,
                    At<uint32_t>(slot.deviceCounters, j),
                    At<int32_t>(slot.hostCounters, j),
                    At<uint8_t>(slot.deviceGathered, slot.gatherBytesPerTile * j),
                    static_cast<uint32_t>(slot.gatherBytesPerTile)};
  uint8_t* hostGathered = At<uint8_t>(slot.hostGathered, 0);
  GatherCodeblockBuffers(gather, hostGathered, stream);
  // Stops before the copy, so that counts from a failed launch are not used. Clearing the error
  // keeps it from being blamed on the next image.
  if (cudaPeekAtLastError() != cudaSuccess) {
    trace_.WriteMessage("Encoding is aborted due to error");
    ClearCudaLastError();
    throw vexaException(batch ? VEXA_INTERNAL_ERROR : VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__);
  }
  if (info && report && !batch) {
    SyncStage(stream);
    QueryPerformanceCounter(&t1);
    report->gathering += static_cast<double>(t1 - t0) / frequency;
    t0 = t1;
  }
  HostGatherState host{At<Codeblock>(slot.hostCodeblocks, 0), slot.codeblocksPerImage, slot.codeblockOffset,
                       hostGathered, slot.gatherBytesPerImage, slot.gatheredOffset};
  CopyTileToHost(gather, tile, host, stream);
  // Handing the advanced totals back to the slot is what places the next tile, also one in a later
  // pass, behind this one.
  slot.codeblockOffset = host.tableCount;
  slot.gatheredOffset = host.gatheredTotal;
  if (info && report && !batch) {
    QueryPerformanceCounter(&t1);
    report->copyToHost += static_cast<double>(t1 - t0) / frequency;
    // Counts the gathered bytes plus 32 for each code-block job: 100000 bytes and 50 jobs give
    // 101600. A negative count adds nothing.
    report->copiedBytes += static_cast<uint64_t>(*gather.hostCount > 0 ? *gather.hostCount : 0) +
                           32ull * static_cast<uint64_t>(jobCount > 0 ? jobCount : 0);
  }
}

int32_t Encoder_J2K::Transform(const vexaEncoderJ2kDynamicParameters_t* dyn, uint32_t width, uint32_t height,
                               vexaEncoderJ2kOutput_t* output, vexaEncoderJ2kReport_t* report) {
  if (!memorySpace_.IsReady()) Fail("Library init failed", VEXA_INTERNAL_ERROR, __LINE__);
  CheckDynamic(dyn, width, height, false);
  if (!output) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  // A shallow copy: the comment still points at the caller's memory, which must stay valid until
  // Tier-2 has written it.
  const vexaEncoderJ2kDynamicParameters_t params = *dyn;
  if (report) std::memset(report, 0, sizeof(*report));
  EncoderJ2kSlot& slot = memorySpace_.slots[0];
  // With a batch size of 1 the call goes on whatever the state, so the encoder can be used again
  // after a Transform that threw part way.
  if (slot.state != kSlotFree && batchSize_ > 1) {
    throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);  // slot 0 is in a batch
  }
  slot.FreeBandTrees();
  // A transform that failed after Tier-2 had begun leaves bytes behind; Tier-2 expects empty buffers.
  slot.ResetCodestreamBuffers();
  slot.streamIndex = 0;
  cudaStream_t stream = streams_[0];
  // The event orders the two streams on the GPU: work the caller's thread queued on its default
  // stream, such as filling the surface, finishes before the encoder's stream goes on. The host
  // does not wait.
  ThrowOnCudaError(cudaEventRecord(event_, cudaStreamPerThread), VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__,
                   "cudaEventRecord");
  ThrowOnCudaError(cudaStreamWaitEvent(stream, event_, 0), VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__,
                   "cudaStreamWaitEvent");
  slot.state = kSlotClaimed;
  slot.timer->Start();
  const bool info = staticParameters_.info != 0;
  const bool lossless = staticParameters_.lossless != 0;
  // A lossless image keeps all its data, so a target size has an effect in lossy coding only; 0
  // means no target.
  const bool rateControl = !lossless && params.targetStreamSize != 0;
  int64_t frequency = 1, mark = 0, now = 0;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&mark);
  // Each stage boundary waits for the GPU, as otherwise only the time to queue the work would be
  // measured. With info off it does nothing, and the stages are queued without these waits.
  auto stage = [&](double* field) {
    if (!info) return;
    SyncStage(stream);
    QueryPerformanceCounter(&now);
    if (report && field) *field += static_cast<double>(now - mark) / frequency;
    mark = now;
  };
  if (report) report->pcrd = -1;

  PrepareGrid(slot, width, height, params.targetStreamSize);
  TileGrid& grid = slot.grid;
  int32_t levels = staticParameters_.levels;
  // One COD serves all tiles, so the most restrictive tile sets the level count for the image. A
  // 1030 x 1030 image in 1024 x 1024 tiles has a 6 x 6 corner tile, which brings 5 levels down to
  // 3.
  for (int32_t t = 0; t < grid.tileCount; ++t) {
    const EncoderTile& tile = grid.tiles[t];
    levels = LimitLevels(levels, tile.width, tile.height, tile.x0, tile.y0);
  }
  slot.levels = levels;
  slot.quality = params.quality;

  const int32_t C = grid.components;
  const uint64_t planeBytes = slot.planeElements * 4;
  // The first pass needs zeroed planes too; the flag saves the clear when the buffer is still
  // untouched, and it is dropped after the wavelet.
  if (!slot.waveletCleared) {
    ThrowOnCudaError(cudaMemsetAsync(slot.wavelet.GetPointer(), 0, slot.wavelet.size, stream),
                     VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__, "cudaMemsetAsync");
  }
  const int32_t N = std::max(1, memorySpace_.GetTilesPerPass());
  // A pass is limited by the memory's tiles per pass, the image's tiles and the pool's size. Plane
  // addresses still use N, not this smaller number.
  const int32_t group = std::min({N, grid.tileCount, kTier1PoolItems});
  Tier1BuffersPool& pool = *static_cast<Tier1BuffersPool*>(memorySpace_.hostPools.GetPointer());
  Tier1BuffersPool* devicePool = static_cast<Tier1BuffersPool*>(memorySpace_.devicePools.GetPointer());
  uint8_t* wavelet = static_cast<uint8_t*>(slot.wavelet.GetPointer());

  for (int32_t first = 0; first < grid.tileCount; first += group) {
    const int32_t count = std::min(group, grid.tileCount - first);
    if (first > 0) {
      // Planes are laid out component-major over the tiles per pass, so a short last pass
      // still spans the whole buffer: clear all of it.
      ThrowOnCudaError(cudaMemsetAsync(wavelet, 0, planeBytes * (C + 1) * N, stream), VEXA_EXECUTION_FAILURE,
                       "Encoder_J2K", __LINE__, "cudaMemsetAsync");
    }
    // Plane c of the pass's tile j: (c x tiles per pass + j) planes from the start.
    for (int32_t j = 0; j < count; ++j) {
      // The pointer list goes tile by tile while the memory goes component by component, with one
      // plane beyond the components for each tile. With C = 3 and N = 4, component 2 of tile 1 is
      // entry 6 of the list and plane 9 of the buffer.
      for (int32_t c = 0; c <= C; ++c) {
        slot.planes[static_cast<size_t>(j) * (C + 1) + c] = wavelet + (static_cast<uint64_t>(c) * N + j) * planeBytes;
      }
    }
    for (int32_t j = 0; j < count; ++j) {
      Preprocess(slot, grid.tiles[first + j], &slot.planes[static_cast<size_t>(j) * (C + 1)], stream);
    }
    slot.state = kSlotPreprocessed;
    stage(report ? &report->preprocessing : nullptr);
    // Has to precede the wavelet: it gives each tile the slot's array of band tree roots, one per
    // component.
    for (int32_t j = 0; j < count; ++j) grid.tiles[first + j].bandTrees = slot.tileBandTrees[first + j].data();
    ForwardDWTPass(lossless, grid, &grid.tiles[first], count, levels, slot.planes.data(), params.quality, stream,
                   &trace_);
    slot.waveletCleared = false;
    slot.state = kSlotTransformed;
    stage(report ? &report->dwt : nullptr);

    // Cleared for every pass so that a shorter last pass carries no items over from the one
    // before.
    std::memset(&pool, 0, sizeof(pool));
    pool.itemCapacity = kTier1PoolItems;
    pool.itemCount = count;
    for (int32_t j = 0; j < count; ++j) FillPoolItem(pool, j, slot, j);
    Tier1Encode(pool, devicePool, first, true, cbw_, cbh_, lossless, rateControl, stream);
    int32_t passCodeblocks = 0;
    for (int32_t j = 0; j < count; ++j) passCodeblocks += pool.jobCount[j];
    stage(report ? &report->tier1 : nullptr);
    if (info && report) report->codeblocks += static_cast<uint32_t>(passCodeblocks);
    // Launch errors left pending by preprocessing or the wavelet surface here too, not just those
    // of Tier-1.
    const cudaError_t err = cudaPeekAtLastError();
    if (err != cudaSuccess) {
      std::fprintf(stderr, "Tier-1 cuda error = %d\n", static_cast<int>(err));
      std::fprintf(stderr, "\t%s\n", cudaGetErrorName(err));
      std::fprintf(stderr, "\t%s\n", cudaGetErrorString(err));
      ClearCudaLastError();
      trace_.WriteMessage("Encoding is aborted due to error");
      if (report) {
        // A negative write time marks an aborted image; its size is the time spent in the stages
        // so far.
        report->write = -(report->preprocessing + report->dwt + report->tier1 + std::max(0.0, report->pcrd) +
                          report->gathering + report->copyToHost);
      }
      throw vexaException(VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__);
    }
    slot.state = kSlotTier1Done;
    if (info) QueryPerformanceCounter(&mark);
    for (int32_t j = 0; j < count; ++j) {
      GatherAndCopy(slot, grid.tiles[first + j], j, pool.jobCount[j], rateControl, stream, report, false);
    }
    // The copies must have landed before the zero bit-plane step reads them, and before the next
    // pass refills the host pool.
    SyncStage(stream);
    slot.state = kSlotCopied;
    if (info) QueryPerformanceCounter(&mark);
  }

  uint32_t largest = 0;
  const int32_t extraGuardBits = FinishZeroBitplanes(slot, &largest);
  if (report) report->maxCodeblockLength = largest;
  // With info on, Tier-2 is timed from the end of the last pass. With it off the stage times stay
  // 0 and the clock runs from the start of the image, so the total below still covers the whole
  // run up to the output step.
  int64_t tier2Start = info ? mark : slot.timer->start;
  Tier2Encode(slot.buffers.get(), slot.bufferCount, grid, levels, staticParameters_.lossless, params.quality,
              staticParameters_.tier2Threads, bitDepth_, params.comment, &trace_, extraGuardBits);
  QueryPerformanceCounter(&now);
  const double tier2 = static_cast<double>(now - tier2Start) / frequency;
  slot.state = kSlotTier2Done;
  int64_t writeStart = now;
  output->size = 0;
  output->overflow = 0;
  // Output that does not fit is not an exception: Transform still returns 0, and the caller has to
  // look at the overflow flag. The buffers are emptied either way, so a retry means encoding
  // again.
  WriteEncoderOutput(slot.buffers.get(), slot.bufferCount, grid, bitDepth_, params.writeHeader, output);
  ++imageCount_;
  slot.state = kSlotWritten;
  QueryPerformanceCounter(&now);
  if (report) {
    report->tier2 = tier2;
    report->write = static_cast<double>(now - writeStart) / frequency;
    report->outputSize = output->size;
    report->total = report->preprocessing + report->dwt + report->tier1 + std::max(0.0, report->pcrd) +
                    report->gathering + report->copyToHost + tier2;
  }
  slot.FreeBandTrees();
  slot.state = kSlotFree;
  return 0;
}
