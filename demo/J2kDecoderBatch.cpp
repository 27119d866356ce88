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
    FreeReportComment(report);
    for (const std::string& name : pending_) NoteFailedImage(name, decoded);
    pending_.clear();
    return VEXA_OK;
  }
  vexaStatus_t status = options.decoderDiscard ? VEXA_OK : ExportImage(host, report, totalTime);
  // The images come back in the order they were added. Ask only while the decoder holds decoded
  // images: a get-next without one would hand back nothing, and exporting the surface again
  // would duplicate the previous image.
  size_t next = 1;
  for (; status == VEXA_OK && next < pending_.size() && WaitingSlots(decoder) > 0; ++next) {
    FreeReportComment(report);
    int32_t left = 0;
    const vexaStatus_t handed = vexaDecoderJ2kGetNextDecodedImage(decoder, &report, &left);
    if (handed != VEXA_OK) {
      NoteFailedImage(pending_[next], handed);
      continue;
    }
    if (!options.decoderDiscard) status = ExportImage(host, report, totalTime);
  }
  totalTime += report.totalTime;
  FreeReportComment(report);
  if (status == VEXA_OK)
    for (; next < pending_.size(); ++next) NoteFailedImage(pending_[next], VEXA_INTERNAL_ERROR);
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
  for (const HostBytestream& input : inputs) {
    for (int32_t r = 0; r < options.repeat; ++r) {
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
        NoteFailedImage(input.inputName, added);
        break;
      }
      pending_.push_back(input.inputName);
      const bool full = grouped ? pending_.size() >= batchSize : GetDecoderFreeSlotCount(decoder) == 0;
      if (full)
        if (vexaStatus_t s = Flush(host); s != VEXA_OK) return s;
    }
  }
  return Flush(host);
}

vexaStatus_t J2kDecoderBatch::Decode(std::vector<HostBytestream>& inputs) { return Run(inputs, false); }

vexaStatus_t J2kDecoderBatch::DecodeGrouped(std::vector<HostBytestream>& inputs) { return Run(inputs, true); }
