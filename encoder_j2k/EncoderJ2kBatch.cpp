// Batch encoding: images added one by one into slots (preprocessed at once so the source
// surface can take the next image), then one Tier-1 launch sequence for the whole batch and
// the codestreams delivered one per call in slot order.
#include <algorithm>
#include <cstring>

#include "core/CudaHelpers.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaException.h"
#include "encoder_j2k/CodestreamWriter.h"
#include "encoder_j2k/EncoderJ2k.h"
#include "encoder_j2k/ForwardDWT.h"
#include "encoder_j2k/Tier1Encode.h"

int32_t Encoder_J2K::GetFreeSlotsNumber() const {
  int32_t n = 0;
  for (const EncoderJ2kSlot& slot : memorySpace_.slots) n += slot.state == kSlotFree ? 1 : 0;
  return n;
}

// Busy is whatever is not free, so a slot counts from the moment it is claimed until its
// codestream has been written and it is released.
int32_t Encoder_J2K::GetBusySlotsNumber() const {
  return static_cast<int32_t>(memorySpace_.slots.size()) - GetFreeSlotsNumber();
}

// Drops what belongs to one image and hands the slot back. The arena buffers behind the slot are
// not touched here, so the next image works in the same memory.
void Encoder_J2K::ReleaseSlot(EncoderJ2kSlot& slot) {
  slot.ResetCodestreamBuffers();
  slot.FreeBandTrees();
  slot.state = kSlotFree;
}

void Encoder_J2K::ReleaseBatch() {
  for (EncoderJ2kSlot& slot : memorySpace_.slots) {
    if (slot.state != kSlotFree) ReleaseSlot(slot);
  }
}

// Claims the first free slot and runs the preprocessing to its end, so on return the slot is
// kSlotPreprocessed, the state TransformBatch looks for. Throws VEXA_INVALID_VALUE when no slot is
// free.
void Encoder_J2K::AddImageToBatch(const vexaEncoderJ2kDynamicParameters_t* dyn, uint32_t width, uint32_t height) {
  if (!memorySpace_.IsReady()) Fail("Library init failed", VEXA_INTERNAL_ERROR, __LINE__);
  CheckDynamic(dyn, width, height, true);
  // Batch images are never tiled.
  if ((staticParameters_.tileWidth > 0 && static_cast<uint32_t>(staticParameters_.tileWidth) < width) ||
      (staticParameters_.tileHeight > 0 && static_cast<uint32_t>(staticParameters_.tileHeight) < height)) {
    // A tile at least as large as the image passes: tile width 1024 accepts width 1024 and refuses
    // 1025, and 0 means no tiling. This is checked before a slot is claimed, so there is nothing
    // to give back.
    throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  }
  EncoderJ2kSlot* found = nullptr;
  for (EncoderJ2kSlot& slot : memorySpace_.slots) {
    if (slot.state == kSlotFree) {
      found = &slot;
      break;
    }
  }
  if (!found) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  EncoderJ2kSlot& slot = *found;
  try {
    slot.state = kSlotClaimed;
    slot.quality = dyn->quality;
    slot.targetStreamSize = dyn->targetStreamSize;
    slot.comment = dyn->comment;
    slot.writeHeader = dyn->writeHeader;
    // Only slot 0's timer runs for a batch; TransformBatch reads it for the report. The search
    // above takes the lowest free slot, so the first image of an empty batch starts it.
    if (&slot == &memorySpace_.slots[0]) slot.timer->Start();
    // Streams are dealt out round robin: with three streams the images get 0, 1, 2, 0. The counter
    // is not reset here, so the next batch carries on where this one stopped.
    slot.streamIndex = nextStream_;
    nextStream_ = (nextStream_ + 1) % static_cast<int32_t>(streams_.size());
    cudaStream_t stream = SlotStream(slot);
    // The preprocessing reads the surface only after the caller's queued upload.
    ThrowOnCudaError(cudaEventRecord(event_, cudaStreamPerThread), VEXA_EXECUTION_FAILURE, "Encoder_J2K",
                     __LINE__, "cudaEventRecord");
    // The wait is queued on the slot's stream and does not block the host. It must come before the
    // work queued on that stream below.
    ThrowOnCudaError(cudaStreamWaitEvent(stream, event_, 0), VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__,
                     "cudaStreamWaitEvent");
    slot.FreeBandTrees();
    PrepareGrid(slot, width, height, dyn->targetStreamSize);
    // With one tile and P = 1 the single-buffer layout still needs its tile-data buffer.
    slot.EnsureCodestreamBuffers(2);
    // A freshly allocated wavelet buffer is already zero; TransformBatch lowers the flag once a
    // transform has used it. The clear goes to the same stream as the preprocessing, which keeps
    // the two in order.
    if (!slot.waveletCleared) {
      ThrowOnCudaError(cudaMemsetAsync(slot.wavelet.GetPointer(), 0, slot.wavelet.size, stream),
                       VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__, "cudaMemsetAsync");
    }
    const int32_t C = slot.grid.components;
    uint8_t* wavelet = static_cast<uint8_t*>(slot.wavelet.GetPointer());
    // The loop includes C because the buffer holds one plane more than there are components.
    // Elements take 4 bytes, so with 10240 elements per plane, plane 1 starts at byte 40960.
    for (int32_t c = 0; c <= C; ++c) slot.planes[c] = wavelet + static_cast<uint64_t>(c) * slot.planeElements * 4;
    Preprocess(slot, slot.grid.tiles[0], slot.planes.data(), stream);
    ThrowOnCudaError(cudaStreamSynchronize(stream), VEXA_EXECUTION_FAILURE, "Encoder_J2K", __LINE__,
                     "cudaStreamSynchronize");
    // Catches errors that CUDA recorded without a checked call returning them. The error is
    // cleared before the throw so that a later call is not blamed for it.
    if (cudaPeekAtLastError() != cudaSuccess) {
      ClearCudaLastError();
      throw vexaException(VEXA_INTERNAL_ERROR, "Encoder_J2K", __LINE__);
    }
    slot.state = kSlotPreprocessed;
  } catch (...) {
    ReleaseSlot(slot);  // a failed add gives its slot back
    throw;
  }
}

// Turns one kSlotCopied slot into a finished codestream. The stream is synced first because Tier-2
// works on the host with data copied back on it, and FinishZeroBitplanes must precede Tier2Encode,
// which takes its extra guard bits. The slot ends as kSlotWritten; releasing it is left to the
// caller.
void Encoder_J2K::OutputSlot(EncoderJ2kSlot& slot, vexaEncoderJ2kOutput_t* output) {
  SyncStage(SlotStream(slot));
  slot.state = kSlotTier2Running;
  uint32_t largest = 0;
  const int32_t extraGuardBits = FinishZeroBitplanes(slot, &largest);
  Tier2Encode(slot.buffers.get(), slot.bufferCount, slot.grid, slot.levels, staticParameters_.lossless,
              slot.quality, staticParameters_.tier2Threads, bitDepth_, slot.comment, &trace_, extraGuardBits);
  slot.state = kSlotTier2Done;
  output->size = 0;
  output->overflow = 0;
  WriteEncoderOutput(slot.buffers.get(), slot.bufferCount, slot.grid, bitDepth_, slot.writeHeader, output);
  ++imageCount_;
  slot.state = kSlotWritten;
}

// Drives all preprocessed slots through transform, Tier-1 and gathering, then outputs the first.
// The slot state decides which loop picks a slot up next. An empty batch returns before the
// pointer checks and leaves output and report as they were.
void Encoder_J2K::TransformBatch(vexaEncoderJ2kOutput_t* output, vexaEncoderJ2kReport_t* report) {
  if (!memorySpace_.IsReady()) Fail("Library init failed", VEXA_INTERNAL_ERROR, __LINE__);
  if (GetBusySlotsNumber() == 0) return;
  if (!output || !report) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  try {
    std::memset(report, 0, sizeof(*report));
    const bool lossless = staticParameters_.lossless != 0;
    // One flag serves the whole batch because slots share Tier-1 launches: a single image with a
    // target size turns it on for all, unless the encoder is lossless.
    bool rateControl = false;
    for (const EncoderJ2kSlot& slot : memorySpace_.slots) {
      if (slot.state == kSlotPreprocessed && slot.targetStreamSize != 0) rateControl = !lossless;
    }
    for (EncoderJ2kSlot& slot : memorySpace_.slots) {
      if (slot.state != kSlotPreprocessed) continue;
      slot.state = kSlotTransformed;
      EncoderTile& tile = slot.grid.tiles[0];
      slot.levels = LimitLevels(staticParameters_.levels, tile.width, tile.height, tile.x0, tile.y0);
      tile.bandTrees = slot.tileBandTrees[0].data();
      ForwardDWT(lossless, slot.grid, tile, slot.levels, tile.bandTrees, slot.planes.data(), slot.quality,
                 SlotStream(slot), nullptr, &trace_);
      slot.waveletCleared = false;
    }

    Tier1BuffersPool& pool = *static_cast<Tier1BuffersPool*>(memorySpace_.hostPools.GetPointer());
    Tier1BuffersPool* devicePool = static_cast<Tier1BuffersPool*>(memorySpace_.devicePools.GetPointer());
    cudaStream_t stream0 = streams_[0];
    // Each round fills the pool with up to kTier1PoolItems slots. A round that is not full is the
    // last; if the images fill the pool exactly, one more round finds none and stops at n == 0.
    for (;;) {
      std::memset(&pool, 0, sizeof(pool));
      pool.itemCapacity = kTier1PoolItems;
      EncoderJ2kSlot* items[kTier1PoolItems];
      int32_t n = 0;
      for (EncoderJ2kSlot& slot : memorySpace_.slots) {
        if (slot.state != kSlotTransformed || n == kTier1PoolItems) continue;
        FillPoolItem(pool, n, slot, 0);
        items[n++] = &slot;
        // Set before Tier-1 has run, so that the next round does not take the slot again. The
        // results are there only after the sync on stream0.
        slot.state = kSlotTier1Done;
        // Tier-1 runs on stream0 while the transform was queued on the slot's own stream, so that
        // stream has to finish first.
        SyncStage(SlotStream(slot));
      }
      if (n == 0) break;
      pool.itemCount = n;
      Tier1Encode(pool, devicePool, 0, false, cbw_, cbh_, lossless, rateControl, stream0);
      SyncStage(stream0);
      if (cudaPeekAtLastError() != cudaSuccess) {
        ClearCudaLastError();
        trace_.WriteMessage("Encoding is aborted due to error");
        throw vexaException(VEXA_INTERNAL_ERROR, "Encoder_J2K", __LINE__);
      }
      // Job counts must be saved now, since the next round clears the pool.
      for (int32_t i = 0; i < n; ++i) items[i]->jobCount = pool.jobCount[i];
      if (n < kTier1PoolItems) break;
    }

    for (EncoderJ2kSlot& slot : memorySpace_.slots) {
      if (slot.state != kSlotTier1Done) continue;
      GatherAndCopy(slot, slot.grid.tiles[0], 0, slot.jobCount, rateControl, SlotStream(slot), nullptr, true);
      slot.state = kSlotCopied;
    }
    // Only the first image goes out here. The others stay kSlotCopied until GetNextEncodedImage
    // fetches them.
    for (EncoderJ2kSlot& slot : memorySpace_.slots) {
      if (slot.state == kSlotCopied) {
        OutputSlot(slot, output);
        break;
      }
    }
    for (EncoderJ2kSlot& slot : memorySpace_.slots) {
      if (slot.state == kSlotWritten) ReleaseSlot(slot);
    }
    report->total = memorySpace_.slots[0].timer->Seconds();
  } catch (...) {
    ReleaseBatch();  // no slot stays stranded by a failed batch
    throw;
  }
}

// Delivers the next kSlotCopied slot; with none left, output size and imagesLeft are both 0. After
// a batch of three, TransformBatch has delivered one and two calls here return 1 and then 0 images
// left. A failure releases the whole batch, including images not yet delivered.
void Encoder_J2K::GetNextEncodedImage(vexaEncoderJ2kOutput_t* output, vexaEncoderJ2kReport_t* report,
                                      int32_t* imagesLeft) {
  if (!output || !report || !imagesLeft) throw vexaException(VEXA_INVALID_VALUE, "Encoder_J2K", __LINE__);
  EncoderJ2kTimer& timer = *memorySpace_.slots[0].timer;
  timer.Start();
  output->size = 0;
  output->overflow = 0;
  // The report must still hold the total of the previous call: it is read before the clear, and
  // this call's time is added to it at the end.
  const double kept = report->total;
  std::memset(report, 0, sizeof(*report));
  try {
    for (EncoderJ2kSlot& slot : memorySpace_.slots) {
      if (slot.state == kSlotCopied) {
        OutputSlot(slot, output);
        break;
      }
    }
  } catch (...) {
    ReleaseBatch();
    throw;
  }
  int32_t left = 0;
  for (EncoderJ2kSlot& slot : memorySpace_.slots) left += slot.state == kSlotCopied ? 1 : 0;
  *imagesLeft = left;
  for (EncoderJ2kSlot& slot : memorySpace_.slots) {
    if (slot.state == kSlotWritten) ReleaseSlot(slot);
  }
  report->total = kept + timer.Seconds();
}
