// Batch decoding of untiled images: each add reads one stream's headers into a free slot; the
// batch transform reads every slot's packets, uploads all code-blocks, runs one Tier-1 launch
// and the inverse wavelet transforms, and hands back the first image; get-next hands back the
// others one at a time into the shared output surface.
#include <algorithm>

#include "core/CudaHelpers.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaException.h"
#include "decoder_j2k/BitStreamReader.h"
#include "decoder_j2k/CodeblockGather.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2k.h"
#include "decoder_j2k/DecoderJ2kTileWork.h"
#include "decoder_j2k/Tier1GPUDecoder.h"

namespace {

int32_t CountSlots(const std::vector<DecoderJ2kSlot>& slots, int32_t state) {
  int32_t n = 0;
  for (const DecoderJ2kSlot& s : slots) n += s.state == state ? 1 : 0;
  return n;
}

}  // namespace

// Only the states change: readers, buffers and device memory stay with the slots for the next
// batch. It is noexcept because the catch blocks below call it before they rethrow.
void Decoder_J2K::FreeBatch() noexcept {
  for (DecoderJ2kSlot& s : memorySpace_.slots) s.state = kDecoderSlotFree;
}

// Claims a slot by moving it from free to reading and lets PrepareImage fill it. The slot stays in
// that state until TransformBatch collects it, and a failure inside the try block returns it to
// free.
void Decoder_J2K::AddImageToBatch(const vexaDecoderJ2kDynamicParameters_t* parameters, const uint8_t* data,
                                  uint64_t size) {
  if (!ready_) {
    traceContext_.WriteMessage("Library init failed");
    traceContext_.Flush();
    throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", 1058);
  }
  if (!data && size != 0) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
  std::vector<DecoderJ2kSlot>& slots = memorySpace_.slots;
  // A batch being handed back owns the output surface until its last image is out.
  if (CountSlots(slots, kDecoderSlotDecoded) > 0) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
  // The lowest free slot is taken, so slot 0 is picked exactly when a new batch begins, and a slot
  // freed by a failed add is used again by the next one.
  int32_t i = 0;
  while (i < static_cast<int32_t>(slots.size()) && slots[static_cast<size_t>(i)].state != kDecoderSlotFree) ++i;
  if (i == static_cast<int32_t>(slots.size())) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", 1067);
  DecoderJ2kParameters& sp = Parameters();
  DecoderJ2kSlot& slot = slots[static_cast<size_t>(i)];
  slot.state = kDecoderSlotReading;
  // Slot 0's timer runs from here until TransformBatch reads it, so the reported total time
  // includes the adds.
  if (i == 0) {
    slot.slotTimer->Start();
    if (sp.traceWarnings) stageTimer_.Start();
    batchMemoryTime_ = batchHeaderTime_ = 0;
  }
  // Slots take the streams in rotation, so with more than 20 images some of them share a stream.
  slot.streamIndex = nextStream_;
  nextStream_ = (nextStream_ + 1) % kStreamCount;
  double memoryTime = 0;
  try {
    PrepareImage(i, parameters, data, size, [&](const DecoderJ2kGeometry& image) {
      DecoderJ2kGeometry g = image;
      // The first image sizes the gather buffers for the whole batch, so the largest stream
      // expected counts here, not just this one.
      uint64_t m = std::max<uint64_t>(sp.maxStreamSize, size);
      if (sp.enableMemoryReallocation && parameters) m = std::max(m, parameters->maxStreamSizeInBatch);
      // Allows 9 extra bytes per code-block, for terminator and padding, plus 16. A 1000-byte
      // maximum with 10 code-blocks gives 1000 + 90 + 16 = 1106.
      g.gatherBytes = std::max(g.gatherBytes, m + 9 * g.codeblocksPerTile + 16);
      if (i > 0) {
        // Later images must fit what the first one laid out.
        const DecoderJ2kGeometry& l = memorySpace_.layout;
        // Tiles are compared by area, not by side: a 512 x 2048 tile fits a layout made for 1024 x
        // 1024, since both hold 1048576 samples.
        const bool fits = uint64_t{image.tileWidth} * image.tileHeight <= uint64_t{l.tileWidth} * l.tileHeight &&
                          image.planes <= l.planes && image.codeblocksPerTile <= l.codeblocksPerTile &&
                          image.gatherBytes <= slot.gatherCapacity && image.tiles <= l.tiles;
        if (!fits) {
          Fail("Error: more memory is needed to decode this image, but memory reallocation is only allowed for the "
               "first image in batch.",
               VEXA_INSUFFICIENT_DEVICE_MEMORY, 1189);
        }
        return;
      }
      if (sp.traceWarnings) allocationTimer_.Start();
      AllocateFor(g, 1179, 1184);
      if (sp.traceWarnings) memoryTime = allocationTimer_.Seconds();
    });
    // All images of a batch go through the one output surface, so their format must match slot
    // 0's. The check follows PrepareImage because that call sets the slot's parameters.
    if (i > 0 && slot.parameters.surfaceFormat != slots[0].parameters.surfaceFormat) {
      throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", 1081);
    }
  } catch (...) {
    // A failed add frees its slot: the batch goes on without it.
    slot.state = kDecoderSlotFree;
    // Undoes the rotation above, including its wrap: if stream 19 was taken, nextStream_ is 0,
    // becomes 20 here and then 19 again.
    if (nextStream_ == 0) nextStream_ = kStreamCount;
    --nextStream_;
    throw;
  }
  if (sp.traceWarnings) {
    batchMemoryTime_ += memoryTime;
    // Recomputed from the time since slot 0 was added, not summed: 0.012 s elapsed with 0.005 s of
    // allocation gives 0.007 s.
    batchHeaderTime_ = stageTimer_.Seconds() - batchMemoryTime_;
  }
}

void Decoder_J2K::TransformBatch(vexaDecoderJ2kReport_t* report) {
  if (!ready_) {
    traceContext_.WriteMessage("Library init failed");
    traceContext_.Flush();
    throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", 1248);
  }
  std::vector<DecoderJ2kSlot>& slots = memorySpace_.slots;
  std::vector<int32_t> batch;
  for (int32_t s = 0; s < static_cast<int32_t>(slots.size()); ++s) {
    if (slots[static_cast<size_t>(s)].state == kDecoderSlotReading) batch.push_back(s);
  }
  // With no slot in the reading state the report is left untouched.
  if (batch.empty()) return;
  DecoderJ2kParameters& sp = Parameters();

  // Every slot is checked before anything is uploaded; a refused batch frees all its slots.
  const DecoderJ2kSlot& first = slots[static_cast<size_t>(batch[0])];
  for (int32_t s : batch) {
    const DecoderJ2kSlot& slot = slots[static_cast<size_t>(s)];
    const CodestreamInfo& ci = *slot.codestreamInfo;
    const CodestreamInfo& ref = *first.codestreamInfo;
    // One Tier-1 launch takes the records of the whole batch with a single reversible flag, so
    // images that differ here cannot share it.
    if (slot.work->reversible != first.work->reversible || ci.codeblockSize != ref.codeblockSize) {
      FreeBatch();
      Fail("Error: Images with different parameters (reversible/irreversible compression, codeblock width and height) "
           "cannot be processed in one batch for now.\n",
           VEXA_UNAPPLICABLE_OPERATION, 1290);
    }
    // The code below handles only list entry 0 and plane set 0 of each slot, which covers an image
    // only if it has one tile.
    if (ci.tilesX > 1 || ci.tilesY > 1) {
      FreeBatch();
      Fail("Error: Tiled images are not supported in the batch mode yet.\n", VEXA_UNAPPLICABLE_OPERATION, 1300);
    }
  }
  ZeroReportFigures(report);
  if (sp.traceWarnings) stageTimer_.Start();
  // Clearing, uploads and Tier-1 share this one stream, and its order is what makes each step see
  // the results of the one before.
  const cudaStream_t batchStream = streams_[static_cast<size_t>(first.streamIndex)];
  CodeblockDeviceInfo* hostRecords = static_cast<CodeblockDeviceInfo*>(memorySpace_.codeblockRecordsHost.GetPointer());
  CodeblockDeviceInfo* deviceRecords =
      static_cast<CodeblockDeviceInfo*>(memorySpace_.codeblockRecordsDevice.GetPointer());
  try {
    int64_t n = 0;
    int32_t cbw = 4, cbh = 4;
    for (int32_t s : batch) {
      DecoderJ2kSlot& slot = slots[static_cast<size_t>(s)];
      DecoderTileWork& work = *slot.work;
      std::vector<void*>& planes = slot.planePointers[0];
      // Planes that are still clear are not cleared again. The size is four bytes per plane
      // element.
      if (!slot.planesCleared) {
        // On the batch stream, so that the clearing is ordered before Tier-1 writes.
        for (void* plane : planes) {
          ThrowOnCudaError(cudaMemsetAsync(plane, 0, slot.planeElements * 4, batchStream), VEXA_EXECUTION_FAILURE,
                           "Decoder_J2K", __LINE__, "cudaMemsetAsync");
        }
      }
      // The images append their records to one shared array, so each gets only what is left: with
      // a capacity of 5000 and 2700 records already written, room is 2300.
      const int64_t room = static_cast<int64_t>(memorySpace_.codeblockRecordCapacity) - n;
      // An image with no tile part to decode adds no records, but its slot still passes through
      // the states and is handed back.
      const int32_t count = work.parts.empty() ? 0 : ReadTile(work, 0, planes, hostRecords + n, room);
      for (const std::string& line : work.messages) traceContext_.WriteMessage(line);
      work.messages.clear();
      slot.codeblockCount = count;
      report->codeblocks += count;
      n += count;
      const uint64_t bytes = work.gatherSize.empty() ? 0 : static_cast<uint64_t>(work.gatherSize[0]);
      // Only the gathered bytes are copied, not the buffer's full capacity. The host buffer must
      // stay unchanged until the wait on the batch stream below.
      if (bytes > 0) {
        ThrowOnCudaError(cudaMemcpyAsync(slot.deviceGather.GetPointer(), slot.hostGather.GetPointer(), bytes,
                                         cudaMemcpyHostToDevice, batchStream),
                         VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__, "cudaMemcpyAsync");
      }
      cbw = std::max(cbw, work.maxCodeblockWidth);
      cbh = std::max(cbh, work.maxCodeblockHeight);
      slot.state = kDecoderSlotUploaded;
    }
    // Sorting covers the records of the whole batch and must come before the upload, which copies
    // the host array. Each slot has its own count stored already, as the sorted array need not
    // keep images together.
    SortCodeblockDeviceInfos(hostRecords, static_cast<int32_t>(n), false);
    if (sp.traceWarnings) {
      // Moves the times gathered during the adds into the report and zeroes them. The Tier-2
      // figure therefore includes header reading.
      report->memoryTime += batchMemoryTime_;
      report->tier2Time += batchHeaderTime_ + stageTimer_.Seconds();
      batchMemoryTime_ = batchHeaderTime_ = 0;
      stageTimer_.Start();
    }
    if (n > 0) {
      ThrowOnCudaError(cudaMemcpyAsync(deviceRecords, hostRecords, static_cast<size_t>(n) * sizeof(CodeblockDeviceInfo),
                                       cudaMemcpyHostToDevice, batchStream),
                       VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__, "cudaMemcpyAsync");
      Tier1GPUDecoder::DecodeCodeblocks(static_cast<int32_t>(n), deviceRecords, nullptr, cbw, cbh, first.work->reversible,
                                        batchStream);
      // A kernel launch returns no status itself, so a launch failure is picked up from the CUDA
      // error state.
      ThrowOnCudaError(cudaGetLastError(), VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__, "kernel_DecodeCodeblocks");
    }
    // The slots' own streams run after Tier-1 once the host has waited for it.
    WaitForStream(batchStream);
    if (sp.traceWarnings) {
      report->tier1Time += stageTimer_.Seconds();
      stageTimer_.Start();
    }
    for (int32_t s : batch) {
      DecoderJ2kSlot& slot = slots[static_cast<size_t>(s)];
      slot.state = kDecoderSlotTier1Done;
      // The planes now hold decoded coefficients, so they must be cleared before another Tier-1
      // run writes to them.
      slot.planesCleared = 0;
      if (!slot.work->parts.empty()) {
        InverseTransformTile(*slot.work, 0, slot.planePointers[0], streams_[static_cast<size_t>(slot.streamIndex)]);
      }
      slot.state = kDecoderSlotDecoded;
    }
    // Only the first image leaves here. The others stay decoded and block new adds until
    // GetNextDecodedImage has handed them out.
    HandBack(batch[0], report);
  } catch (...) {
    // A failure at any stage drops the whole batch, including images that were already decoded.
    FreeBatch();
    throw;
  }
  report->totalTime = slots[0].slotTimer->Seconds();
}

// FillReport comes first because it sets the output surface's size. The slot is freed only after
// the wait, since the GPU reads its planes until then. On an exception the slot is not freed here;
// the callers free the batch.
void Decoder_J2K::HandBack(int32_t s, vexaDecoderJ2kReport_t* report) {
  DecoderJ2kSlot& slot = memorySpace_.slots[static_cast<size_t>(s)];
  const cudaStream_t stream = streams_[static_cast<size_t>(slot.streamIndex)];
  FillReport(s, report);
  if (!slot.work->parts.empty()) PostprocessTile(*slot.work, 0, slot.planePointers[0], stream);
  WaitForStream(stream);
  ++transformCount_;
  slot.state = kDecoderSlotFree;
}

// The report is both input and output: it should still hold the previous image's figures, which
// are carried on. If no decoded image is left it stays unchanged and imagesLeft becomes 0.
void Decoder_J2K::GetNextDecodedImage(vexaDecoderJ2kReport_t* report, int32_t* imagesLeft) {
  std::vector<DecoderJ2kSlot>& slots = memorySpace_.slots;
  const vexaDecoderJ2kReport_t kept = *report;
  int32_t next = -1;
  for (int32_t s = 0; s < static_cast<int32_t>(slots.size()) && next < 0; ++s) {
    if (slots[static_cast<size_t>(s)].state == kDecoderSlotDecoded) next = s;
  }
  if (next >= 0) {
    ZeroReportFigures(report);
    // Slot 0's timer serves as the stopwatch here, whichever slot is handed back.
    slots[0].slotTimer->Start();
    // The caller's copy of the previous image out of the surface runs on its per-thread default
    // stream: it must be done before the next image is written there.
    if (cudaStreamSynchronize(cudaStreamPerThread) != cudaSuccess) {
      ClearCudaLastError();
      traceContext_.WriteMessage("Internal error");
      traceContext_.Flush();
      FreeBatch();
      throw vexaException(VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__);
    }
    try {
      HandBack(next, report);
    } catch (...) {
      FreeBatch();
      throw;
    }
    report->codeblocks = slots[static_cast<size_t>(next)].codeblockCount;
    // The total grows over the batch: 0.030 s from the previous report plus 0.002 s for this image
    // gives 0.032 s.
    report->totalTime = kept.totalTime + slots[0].slotTimer->Seconds();
    if (Parameters().traceWarnings) {
      // These stages ran once for the whole batch, so their times are carried over unchanged after
      // the zeroing above. Only post-processing grows with each image.
      report->memoryTime = kept.memoryTime;
      report->tier2Time = kept.tier2Time;
      report->copyToGpuTime = kept.copyToGpuTime;
      report->tier1Time = kept.tier1Time;
      report->dwtTime = kept.dwtTime;
      report->copiedBytes = kept.copiedBytes;
      report->postProcessingTime = kept.postProcessingTime + slots[0].slotTimer->Seconds();
    }
  }
  *imagesLeft = CountSlots(slots, kDecoderSlotDecoded);
}
