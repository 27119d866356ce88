// The encoder context of one processor thread of a multithreaded encoding run: its own import and
// encoder handles, and the batch loop that takes images from the input, encodes them as one batch
// and hands the codestreams, in blocks of the output pool, to the writers.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "demo/AsyncFileWriter.h"
#include "demo/BatchLoop.h"
#include "demo/EncoderHandleAccess.h"
#include "demo/HostTimer.h"
#include "demo/J2kEncoderBase.h"
#include "demo/PoolAllocators.h"
#include "demo/ProcessorStatistics.h"

using EncoderOutputAllocator = ManagedConstVexaAllocator<1>;
using EncoderAsyncWriter = BytestreamAsyncFileWriter<EncoderOutputAllocator>;

// What the encoding contexts share whatever their input.
class J2kEncoderAsyncBase : public J2kEncoderBase {
 public:
  using Options = J2kEncoderOptions;

  vexaStatus_t Encode(std::vector<HostImage>&) override { return VEXA_UNAPPLICABLE_OPERATION; }

  // Parameters and handles for thread `index`; the parameter report is not printed.
  vexaStatus_t Init(const J2kEncoderOptions& options, int32_t index, ProcessorStatistics& record);

 protected:
  // The per-image parameters: the rate target counts every byte of a maximum-size image.
  vexaEncoderJ2kDynamicParameters_t AsyncDynamicParameters() const;

 private:
  // Makes the run's codestream blocks hold what this thread's encoder can write.
  void GrowOutputPool() const;

 protected:
  bool timingEnabled_ = false;
};

template <class Reader>
class J2kEncoderAsync : public J2kEncoderAsyncBase {
 public:
  // Until the input ends or the run stops. Items without data, or that the handles cannot take,
  // are skipped with a message and counted; the others come out in their batch positions. An image
  // the encoder's batch refuses (a tiled one) is encoded alone after the batch. A failing import
  // or encoder call returns its status at once, with no half-made output left in the batch.
  vexaStatus_t ProcessBatches(Reader& reader, EncoderAsyncWriter& writer, int32_t i, ProcessorStatistics& record,
                              PipelineState& state) {
    const uint64_t outSize = OutputCapacity();
    EncoderOutputAllocator outputPool;
    HostTimer clock = HostTimer::Create();
    BatchLoopTimes times;
    int32_t images = 0;
    std::vector<int32_t> queued, alone;
    const vexaEncoderJ2kDynamicParameters_t dynamic = AsyncDynamicParameters();
    while (!state.IsStopping()) {
      decltype(reader.GetBatch(i)) input;
      decltype(writer.GetBatch(i)) output;
      if (!TakeBatches(reader, writer, i, timingEnabled_, times, input, output)) break;
      // Output items that are not delivered in full never reach a writer with data.
      size_t delivered = 0;
      size_t aloneDone = 0;
      auto dropUndelivered = [&] {
        for (size_t j = delivered; j < queued.size(); ++j) output->items[static_cast<size_t>(queued[j])].data.reset();
        for (size_t j = aloneDone; j < alone.size(); ++j) output->items[static_cast<size_t>(alone[j])].data.reset();
      };
      queued.clear();
      alone.clear();
      int32_t k = 0;
      for (; k < input->count && !state.IsStopping(); ++k) {
        auto& in = input->items[static_cast<size_t>(k)];
        auto& out = output->items[static_cast<size_t>(k)];
        out.inputName = in.inputName;
        out.outputName = in.outputName;
        out.data.reset();
        out.size = 0;
        if (!in.data) {
          std::fprintf(stderr, "ERROR: Image could not be loaded; skipped: %s\n", in.inputName.c_str());
          state.CountSkipped();
          continue;
        }
        if (!CanEncode(in.inputName, in.width, in.height, in.surfaceFormat, true)) {
          state.CountSkipped();
          continue;
        }
        if (timingEnabled_) clock.Start();
        out.data.reset(outputPool.Allocate(outSize));
        out.size = outSize;
        if (timingEnabled_) times.allocation += clock.Elapsed();
        if (timingEnabled_) clock.Start();
        const vexaStatus_t status = vexaImportFromHostCopy(import, in.data.get(), in.width, in.pitch, in.height);
        const vexaStatus_t added =
            status == VEXA_OK ? vexaEncoderJ2kAddImageToBatch(encoder, &dynamic, in.width, in.height) : status;
        if (timingEnabled_) times.processing += clock.Elapsed();
        if (status != VEXA_OK) {
          out.data.reset();
          dropUndelivered();
          output->count = k;
          return status;
        }
        (added == VEXA_OK ? queued : alone).push_back(k);
      }
      output->count = k;

      clock.Start();
      const int32_t q = GetEncoderBusySlots(encoder);
      if (q != static_cast<int32_t>(queued.size())) {
        std::fprintf(stderr, "ERROR: The encoder holds %d images of a batch of %zu\n", q, queued.size());
        dropUndelivered();
        return VEXA_INTERNAL_ERROR;
      }
      HostTimer codingClock = HostTimer::Create();
      codingClock.Start();
      int32_t left = q - 1;
      for (; delivered < queued.size() && !state.IsStopping(); ++delivered) {
        auto& out = output->items[static_cast<size_t>(queued[delivered])];
        vexaEncoderJ2kOutput_t result{out.data.get(), outSize, 0, 0};
        vexaEncoderJ2kReport_t report{};
        const vexaStatus_t status = delivered == 0
                                        ? vexaEncoderJ2kTransformBatch(encoder, &result, &report)
                                        : vexaEncoderJ2kGetNextEncodedImage(encoder, &result, &report, &left);
        if (status != VEXA_OK) {
          dropUndelivered();
          return status;
        }
        Deliver(result, out, state, images);
      }
      for (; aloneDone < alone.size() && !state.IsStopping(); ++aloneDone) {
        auto& in = input->items[static_cast<size_t>(alone[aloneDone])];
        auto& out = output->items[static_cast<size_t>(alone[aloneDone])];
        vexaEncoderJ2kOutput_t result{out.data.get(), outSize, 0, 0};
        vexaEncoderJ2kReport_t report{};
        vexaStatus_t status = vexaImportFromHostCopy(import, in.data.get(), in.width, in.pitch, in.height);
        if (status == VEXA_OK)
          status = vexaEncoderJ2kTransform(encoder, &dynamic, in.width, in.height, &result, &report);
        if (status != VEXA_OK) {
          dropUndelivered();
          return status;
        }
        Deliver(result, out, state, images);
      }
      times.coding += codingClock.Elapsed();
      dropUndelivered();  // only when stopping half-way
      times.processing += clock.Elapsed();

      ReleaseInputData(input, timingEnabled_, times);
      output.Release();
      input.Release();
    }
    times.Store(record, images, 0.0);
    return VEXA_OK;
  }

 private:
  // An encoded image: its size, or skipped when it did not fit its block.
  template <class Item>
  void Deliver(const vexaEncoderJ2kOutput_t& result, Item& out, PipelineState& state, int32_t& images) const {
    out.size = result.size;
    if (FitsOutput(result, out.outputName)) {
      ++images;
      return;
    }
    out.data.reset();
    state.CountSkipped(VEXA_INSUFFICIENT_HOST_MEMORY);
  }
};
