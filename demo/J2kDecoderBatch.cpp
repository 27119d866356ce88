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
  vexaStatus_t decoded = vexaDecoderJ2kTransformBatch(decoder, &report);
  vexaStatus_t status = VEXA_OK;
  size_t delivered = decoded == VEXA_OK ? 1 : 0;
  if (decoded == VEXA_OK && !options.decoderDiscard) status = ExportImage(host, report, totalTime);
  // Ask only while the decoder holds decoded images: a get-next without one would hand back
  // nothing, and exporting the surface again would duplicate the previous image.
  while (decoded == VEXA_OK && status == VEXA_OK && delivered < pending_.size() && WaitingSlots(decoder) > 0) {
    FreeReportComment(report);
    int32_t left = 0;
    decoded = vexaDecoderJ2kGetNextDecodedImage(decoder, &report, &left);
    if (decoded != VEXA_OK) break;
    ++delivered;
    if (!options.decoderDiscard) status = ExportImage(host, report, totalTime);
  }
  if (decoded == VEXA_OK) totalTime += report.totalTime;
  FreeReportComment(report);
  if (status == VEXA_OK)
    for (size_t i = delivered; i < pending_.size(); ++i)
      NoteFailedImage(pending_[i], decoded != VEXA_OK ? decoded : VEXA_INTERNAL_ERROR);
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
      const vexaStatus_t added =
          vexaDecoderJ2kAddImageToBatch(decoder, &dynamicParameters, input.data.get(), input.size);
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
