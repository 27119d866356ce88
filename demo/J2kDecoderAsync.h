// The decoder context of one processor thread of a multithreaded decoding run: its own decoder
// and export handles, and the batch loop that takes codestreams from the input, decodes them as
// one batch and hands the images, in blocks of the output pool, to the writers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "demo/BatchLoop.h"
#include "demo/DecoderHandleAccess.h"
#include "demo/FirstImageInfo.h"
#include "demo/HostTimer.h"
#include "demo/J2kDecoderBase.h"
#include "demo/PipelineSizes.h"
#include "demo/PoolAllocators.h"
#include "demo/PortableAsyncFileWriter.h"
#include "demo/ProcessorStatistics.h"

using DecoderOutputAllocator = ManagedConstVexaAllocator<0>;
using DecoderAsyncWriter = PortableAsyncFileWriter<DecoderOutputAllocator>;
using DecodedImage = Image<DecoderOutputAllocator>;

// What the decoding contexts share whatever their input.
class J2kDecoderAsyncBase : public J2kDecoderBase {
 public:
  using Options = J2kDecoderOptions;

  vexaStatus_t Decode(std::vector<HostBytestream>&) override { return VEXA_UNAPPLICABLE_OPERATION; }

  // The first input's information, parameters and handles for batches of -b images.
  vexaStatus_t Init(const J2kDecoderOptions& options, int32_t index, ProcessorStatistics& record);

 protected:
  // Copies the output surface's image (as the report describes it) into a new block of the output
  // pool held by `out`. False, with a message, for an image larger than the blocks.
  vexaStatus_t Export(const vexaDecoderJ2kReport_t& report, DecodedImage& out, bool& fits);

  // Decoder batch slots holding a queued image.
  uint32_t QueuedImages() const { return GetDecoderSlotCount(decoder) - GetDecoderFreeSlotCount(decoder); }

  bool timingEnabled_ = false;
  double allocation_ = 0.0;  // s, with -info
  double bytes_ = 0.0;
  ImageInfoHolder first_;
};

template <class Reader>
class J2kDecoderAsync : public J2kDecoderAsyncBase {
 public:
  // Until the input ends or the run stops. A stream that cannot join the decoder's batch, and
  // every stream of a batch the decoder refuses as a whole, is decoded on its own, so that one
  // bad stream costs only itself. A stream that cannot be read or decoded is skipped with a
  // message and counted, and its output goes to the writers without data. A failing export
  // returns its status at once.
  vexaStatus_t ProcessBatches(Reader& reader, DecoderAsyncWriter& writer, int32_t i, ProcessorStatistics& record,
                              PipelineState& state) {
    HostTimer clock = HostTimer::Create();
    BatchLoopTimes times;
    int32_t images = 0;
    std::vector<int32_t> queued, alone;
    while (!state.IsStopping()) {
      decltype(reader.GetBatch(i)) input;
      decltype(writer.GetBatch(i)) output;
      if (!TakeBatches(reader, writer, i, timingEnabled_, times, input, output)) break;
      queued.clear();
      alone.clear();
      int32_t k = 0;
      for (; k < input->count && !state.IsStopping(); ++k) {
        auto& in = input->items[static_cast<size_t>(k)];
        auto& out = output->items[static_cast<size_t>(k)];
        out.inputName = in.inputName;
        out.outputName = in.outputName;
        out.data.reset();
        if (!in.data) {
          std::fprintf(stderr, "ERROR: Image could not be loaded; skipped: %s\n", in.inputName.c_str());
          state.CountSkipped();
          continue;
        }
        if (options.dynamicAllocation)
          dynamicParameters.maxStreamSizeInBatch = std::max(dynamicParameters.maxStreamSizeInBatch, in.size);
        if (timingEnabled_) clock.Start();
        const vexaStatus_t added = vexaDecoderJ2kAddImageToBatch(decoder, &dynamicParameters, in.data.get(), in.size);
        if (timingEnabled_) times.processing += clock.Elapsed();
        (added == VEXA_OK ? queued : alone).push_back(k);
      }
      output->count = k;

      clock.Start();
      if (QueuedImages() != queued.size()) {
        std::fprintf(stderr, "Image batch less than unprocessed image count\n");
        return VEXA_INTERNAL_ERROR;
      }
      HostTimer codingClock = HostTimer::Create();
      codingClock.Start();
      vexaStatus_t status = queued.empty() || state.IsStopping()
                                ? VEXA_OK
                                : DecodeBatch(*input.Slot(), *output.Slot(), queued, state, images);
      if (status == VEXA_OK) status = DecodeEach(*input.Slot(), *output.Slot(), alone, 0, state, images);
      times.coding += codingClock.Elapsed();
      times.processing += clock.Elapsed();
      if (status != VEXA_OK) return status;

      ReleaseInputData(input, timingEnabled_, times);
      output.Release();
      input.Release();
    }
    times.allocation = allocation_;
    times.Store(record, images, bytes_);
    return VEXA_OK;
  }

 private:
  template <class InputSlot>
  vexaStatus_t DecodeBatch(InputSlot& input, BatchSlot<DecodedImage>& output, const std::vector<int32_t>& queued,
                           PipelineState& state, int32_t& images) {
    vexaDecoderJ2kReport_t report{};
    size_t delivered = 0;
    vexaStatus_t decoded = vexaDecoderJ2kTransformBatch(decoder, &report);
    while (decoded == VEXA_OK && !state.IsStopping()) {
      DecodedImage& out = output.items[static_cast<size_t>(queued[delivered])];
      bool fits = true;
      const vexaStatus_t exported = Export(report, out, fits);
      FreeReportComment(report);
      if (exported != VEXA_OK) return exported;
      if (fits)
        ++images;
      else
        state.CountSkipped(VEXA_INVALID_SIZE);
      if (++delivered == queued.size()) return VEXA_OK;
      int32_t left = 0;
      decoded = vexaDecoderJ2kGetNextDecodedImage(decoder, &report, &left);
    }
    FreeReportComment(report);
    // The decoder freed the whole batch.
    return DecodeEach(input, output, queued, delivered, state, images);
  }

  // Decodes items[from...] one by one.
  template <class InputSlot>
  vexaStatus_t DecodeEach(InputSlot& input, BatchSlot<DecodedImage>& output, const std::vector<int32_t>& items,
                          size_t from, PipelineState& state, int32_t& images) {
    for (size_t j = from; j < items.size() && !state.IsStopping(); ++j) {
      auto& in = input.items[static_cast<size_t>(items[j])];
      DecodedImage& out = output.items[static_cast<size_t>(items[j])];
      vexaDecoderJ2kReport_t report{};
      const vexaStatus_t single =
          vexaDecoderJ2kTransform(decoder, &dynamicParameters, in.data.get(), in.size, 0, &report);
      bool fits = false;
      if (single == VEXA_OK) {
        const vexaStatus_t exported = Export(report, out, fits);
        FreeReportComment(report);
        if (exported != VEXA_OK) return exported;
      } else {
        FreeReportComment(report);
        NoteFailedImage(in.inputName, single);
      }
      if (fits)
        ++images;
      else
        state.CountSkipped(single == VEXA_OK ? VEXA_INVALID_SIZE : single);
    }
    return VEXA_OK;
  }
};
