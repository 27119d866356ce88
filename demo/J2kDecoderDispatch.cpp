/*
 * Adjusts the options from the first image's information and the input count, prints the listings
 * asked for, then decodes all inputs with a one-image or a batch decoder. Both paths set the
 * largest input size before the parameters and handles are made. A failing step skips the later
 * ones, and its status goes through RunStatus.
 */
#include "demo/J2kDecoderDispatch.h"

#include <algorithm>
#include <cstdio>

#include "demo/DecoderReports.h"
#include "demo/DecoderRunOptions.h"
#include "demo/ImageInfoListings.h"
#include "demo/J2kDecoderBatch.h"
#include "demo/J2kDecoderOneImage.h"

namespace {

void PrintListings(const J2kDecoderOptions& options, const vexaJ2kImageInfo_t& info) {
  if (options.printBoxes) PrintImageInfoBoxes(info);
  if (options.printGml) PrintGml(info);
  // A failed write is only reported; decoding still goes ahead.
  if (options.gmlOutputPath && !WriteGmlFile(options.gmlOutputPath, info))
    std::fprintf(stderr, "Could not save to file %s\n", options.gmlOutputPath);
}

uint64_t LargestStream(const std::vector<HostBytestream>& inputs) {
  uint64_t size = 0;
  for (const HostBytestream& input : inputs) size = std::max(size, input.size);
  return size;
}

}  // namespace

vexaStatus_t DecodeInputs(J2kDecoderOptions& options, vexaJ2kImageInfo_t& info, std::vector<HostBytestream>& inputs) {
  AdjustDecoderOptions(options, info, inputs.size());
  PrintListings(options, info);

  // Zero and negative sizes land here too, so the batch path starts at 2.
  if (options.batchSize <= 1) {
    J2kDecoderOneImage decoder;
    decoder.largestInputSize = LargestStream(inputs);
    J2kDecoderBase::InitParameters(decoder, options, &info);
    vexaStatus_t status = decoder.CreateHandles(1, nullptr);
    if (status == VEXA_OK) status = decoder.Decode(inputs);
    if (status == VEXA_OK) status = decoder.DestroyHandles();
    return decoder.RunStatus(status);
  }
  J2kDecoderBatch decoder;
  decoder.largestInputSize = LargestStream(inputs);
  vexaStatus_t status = J2kDecoderBatch::Init(decoder, options, &info, nullptr);
  if (status == VEXA_OK) status = options.dynamicAllocation ? decoder.DecodeGrouped(inputs) : decoder.Decode(inputs);
  if (status == VEXA_OK) {
    // Images asked for, widened before multiplying: 3 inputs at repeat 4 count as 12.
    const int64_t images = int64_t{options.repeat} * static_cast<int64_t>(inputs.size());
    PrintDecodeTotals(decoder.options, images, decoder.totalTime);
    status = decoder.DestroyHandles();
  }
  return decoder.RunStatus(status);
}
