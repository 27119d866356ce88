#include "demo/J2kDecoderBatch.h"

#include <algorithm>
#include <cstdio>

#include "demo/DecoderHandleAccess.h"

namespace {

// Slot state of a decoded image waiting to be handed back.
constexpr int32_t kSlotDecoded = 5;

uint32_t WaitingSlots(vexaDecoderJ2kHandle_t decoder) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < GetDecoderSlotCount(decoder); ++i) n += GetDecoderSlotState(decoder, i) == kSlotDecoded;
  return n;
}

}  // namespace

vexaStatus_t J2kDecoderBatch::Init(J2kDecoderBatch& batch, const J2kDecoderOptions& options,
                                   vexaJ2kImageInfo_t* info, double* memoryResult) {
  J2kDecoderBase::InitParameters(batch, options, info);
  if (vexaStatus_t s = batch.CreateTimer(); s != VEXA_OK) return s;
  return batch.CreateHandles(static_cast<uint32_t>(batch.options.batchSize), memoryResult);
}

vexaStatus_t J2kDecoderBatch::Flush(HostImage& host) {
  if (pending_.empty()) return VEXA_OK;
  vexaDecoderJ2kReport_t report{};
  const vexaStatus_t decoded = vexaDecoderJ2kTransformBatch(decoder, &report);
  if (decoded != VEXA_OK) {
    // The decoder refused the batch as a whole (and freed its slots): tiled images, or images
    // whose filters or code-block sizes differ, decode one by one, as the multithreaded run
    // decodes them.
    FreeReportComment(report);
    vexaStatus_t status = VEXA_OK;
    for (size_t i = 0; i < pending_.size() && status == VEXA_OK; ++i) {
      bool alone = false;
      status = DecodeOne(host, *pending_[i].input, pending_[i].number, false, totalTime, alone);
    }
    pending_.clear();
    return status;
  }
  vexaStatus_t status = options.decoderDiscard ? VEXA_OK : ExportImage(host, report, pending_[0].number, totalTime);
  // The images come back in the order they were added. Ask only while the decoder holds decoded
  // images: a get-next without one would hand back nothing, and exporting the surface again
  // would duplicate the previous image.
  size_t next = 1;
  for (; status == VEXA_OK && next < pending_.size() && WaitingSlots(decoder) > 0; ++next) {
    FreeReportComment(report);
    int32_t left = 0;
    const vexaStatus_t handed = vexaDecoderJ2kGetNextDecodedImage(decoder, &report, &left);
    if (handed != VEXA_OK) {
      NoteFailedImage(pending_[next].input->inputName, handed);
      continue;
    }
    if (!options.decoderDiscard) status = ExportImage(host, report, pending_[next].number, totalTime);
  }
  totalTime += report.totalTime;
  FreeReportComment(report);
  if (status == VEXA_OK)
    for (; next < pending_.size(); ++next) NoteFailedImage(pending_[next].input->inputName, VEXA_INTERNAL_ERROR);
  // Images still waiting belong to no name: drop them, so the next batch starts empty.
  for (uint32_t i = 0; i < GetDecoderSlotCount(decoder) && WaitingSlots(decoder) > 0; ++i) {
    int32_t left = 0;
    vexaDecoderJ2kGetNextDecodedImage(decoder, &report, &left);
    FreeReportComment(report);
  }
  pending_.clear();
  return status;
}

vexaStatus_t J2kDecoderBatch::Run(std::vector<HostBytestream>& inputs, bool grouped) {
  HostImage host;
  const auto batchSize = static_cast<size_t>(std::max(options.batchSize, 1));
  dynamicParameters.maxStreamSizeInBatch = 0;
  pending_.clear();
  for (size_t i = 0; i < inputs.size(); ++i) {
    const HostBytestream& input = inputs[i];
    for (int32_t r = 0; r < options.repeat; ++r) {
      const uint32_t number = ImageNumber(i, r);
      if (grouped)
        dynamicParameters.maxStreamSizeInBatch = std::max(dynamicParameters.maxStreamSizeInBatch, input.size);
      vexaStatus_t added = vexaDecoderJ2kAddImageToBatch(decoder, &dynamicParameters, input.data.get(), input.size);
      if (added == VEXA_INSUFFICIENT_DEVICE_MEMORY && !pending_.empty()) {
        // Only a batch's first image lays out its memory: one larger than the batch under way
        // starts the next batch instead of being lost.
        if (vexaStatus_t s = Flush(host); s != VEXA_OK) return s;
        added = vexaDecoderJ2kAddImageToBatch(decoder, &dynamicParameters, input.data.get(), input.size);
      }
      if (added != VEXA_OK) {
        // A stream that cannot join a batch may still decode on its own; the decoder takes a
        // single image only while no batch is under way.
        if (vexaStatus_t s = Flush(host); s != VEXA_OK) return s;
        bool decoded = false;
        if (vexaStatus_t s = DecodeOne(host, input, number, false, totalTime, decoded); s != VEXA_OK) return s;
        if (!decoded) break;  // its other repetitions fail alike
        continue;
      }
      pending_.push_back({&input, number});
      const bool full = grouped ? pending_.size() >= batchSize : GetDecoderFreeSlotCount(decoder) == 0;
      if (full)
        if (vexaStatus_t s = Flush(host); s != VEXA_OK) return s;
    }
  }
  return Flush(host);
}

vexaStatus_t J2kDecoderBatch::Decode(std::vector<HostBytestream>& inputs) { return Run(inputs, false); }

vexaStatus_t J2kDecoderBatch::DecodeGrouped(std::vector<HostBytestream>& inputs) { return Run(inputs, true); }
