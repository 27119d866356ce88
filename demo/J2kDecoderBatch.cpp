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
  if (pending_ == 0) return VEXA_OK;
  vexaDecoderJ2kReport_t report{};
  vexaStatus_t status = vexaDecoderJ2kTransformBatch(decoder, &report);
  size_t delivered = status == VEXA_OK ? 1 : 0;
  if (status == VEXA_OK && !options.decoderDiscard) status = ExportImage(host, report, totalTime);
  // Ask only while the decoder holds decoded images: a get-next without one would hand back
  // nothing, and exporting the surface again would duplicate the previous image.
  while (status == VEXA_OK && delivered < pending_ && WaitingSlots(decoder) > 0) {
    FreeReportComment(report);
    int32_t left = 0;
    status = vexaDecoderJ2kGetNextDecodedImage(decoder, &report, &left);
    if (status != VEXA_OK) break;
    ++delivered;
    if (!options.decoderDiscard) status = ExportImage(host, report, totalTime);
  }
  if (status == VEXA_OK && delivered != pending_) {
    std::fprintf(stderr, "ERROR: The decoder delivered %zu of %zu images of the batch\n", delivered, pending_);
    status = VEXA_INTERNAL_ERROR;
  }
  if (status == VEXA_OK) totalTime += report.totalTime;
  FreeReportComment(report);
  pending_ = 0;
  return status;
}

vexaStatus_t J2kDecoderBatch::Run(std::vector<HostBytestream>& inputs, bool grouped) {
  HostImage host;
  const auto batchSize = static_cast<size_t>(std::max(options.batchSize, 1));
  dynamicParameters.maxStreamSizeInBatch = 0;
  pending_ = 0;
  for (const HostBytestream& input : inputs) {
    for (int32_t r = 0; r < options.repeat; ++r) {
      if (grouped)
        dynamicParameters.maxStreamSizeInBatch = std::max(dynamicParameters.maxStreamSizeInBatch, input.size);
      if (vexaStatus_t s = vexaDecoderJ2kAddImageToBatch(decoder, &dynamicParameters, input.data.get(), input.size);
          s != VEXA_OK)
        return s;
      ++pending_;
      const bool full = grouped ? pending_ >= batchSize : GetDecoderFreeSlotCount(decoder) == 0;
      if (full)
        if (vexaStatus_t s = Flush(host); s != VEXA_OK) return s;
    }
  }
  return Flush(host);
}

vexaStatus_t J2kDecoderBatch::Decode(std::vector<HostBytestream>& inputs) { return Run(inputs, false); }

vexaStatus_t J2kDecoderBatch::DecodeGrouped(std::vector<HostBytestream>& inputs) { return Run(inputs, true); }
