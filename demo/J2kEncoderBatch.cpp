/*
 * Queues images in the encoder and encodes them a batch at a time through one output buffer.
 * Encode fills the slots and records each image's output name and file size in pending_; Flush
 * encodes the queue, writes the results under those names and empties pending_. Results are paired
 * with names by position alone, so pending_ must keep the order in which images were added.
 */
#include "demo/J2kEncoderBatch.h"

#include <cstdio>

#include "demo/EncoderReports.h"

vexaStatus_t J2kEncoderBatch::Flush(Bytestream<MallocAllocator>& buffer, EncodeTotals& totals) {
  if (pending_.empty()) return VEXA_OK;
  vexaEncoderJ2kReport_t report{};
  vexaEncoderJ2kOutput_t output{buffer.data.get(), buffer.size, 0, 0};
  if (vexaStatus_t s = vexaEncoderJ2kTransformBatch(encoder, &output, &report); s != VEXA_OK) return s;
  if (vexaStatus_t s = WriteOutput(output, pending_[0].outputName); s != VEXA_OK) return s;
  // The encoder delivers in the order the images were added; stop at the names we hold, whatever
  // it says is left.
  int32_t left = static_cast<int32_t>(pending_.size()) - 1;
  // With three pending, left starts at 2; two fetches bring next to 3 and left to 0. Any other end
  // is reported below.
  size_t next = 1;
  for (; left > 0 && next < pending_.size(); ++next) {
    // The buffer is reused, so each codestream must be written before the next is fetched.
    output = {buffer.data.get(), buffer.size, 0, 0};
    if (vexaStatus_t s = vexaEncoderJ2kGetNextEncodedImage(encoder, &output, &report, &left); s != VEXA_OK) return s;
    if (vexaStatus_t s = WriteOutput(output, pending_[next].outputName); s != VEXA_OK) return s;
  }
  if (next != pending_.size() || left != 0) {
    std::fprintf(stderr, "ERROR: The encoder delivered %zu of %zu images of the batch\n", next, pending_.size());
    return VEXA_INTERNAL_ERROR;
  }
  // Totals change only after the whole batch is written, so a failed flush adds nothing.
  for (const Pending& p : pending_) totals.inputBytes += p.inputBytes;
  totals.images += static_cast<int64_t>(pending_.size());
  totals.seconds += report.total;
  pending_.clear();
  return VEXA_OK;
}

vexaStatus_t J2kEncoderBatch::Encode(std::vector<HostImage>& images) {
  GpuTimerPtr timer;
  Bytestream<MallocAllocator> outputBuffer;
  if (vexaStatus_t s = PrepareLoop(timer, outputBuffer); s != VEXA_OK) return s;

  EncodeTotals totals;
  // One comment record per image of a batch: the encoder keeps the pointer until it is output.
  std::vector<vexaEncoderJ2kComment_t> comments(static_cast<size_t>(batchSize));
  // An earlier call that failed may have left names here, which would be paired with the wrong
  // results.
  pending_.clear();
  for (const HostImage& image : images) {
    const int64_t fileSize = InputFileSize(image);
    if (timing) PrintInputImage(image, fileSize);
    if (!CanEncode(image, totals)) continue;
    for (int32_t r = 0; r < options.repeat; ++r) {
      if (vexaStatus_t s = CopyToSurface(image, timer.get(), totals.seconds); s != VEXA_OK) return s;
      if (pending_.size() >= static_cast<size_t>(batchSize))
        if (vexaStatus_t s = Flush(outputBuffer, totals); s != VEXA_OK) return s;
      // A full batch has just been flushed, so the count is below batchSize and indexes a free
      // comment record.
      const vexaEncoderJ2kDynamicParameters_t dynamic = DynamicParameters(fileSize, comments[pending_.size()]);
      if (vexaStatus_t s = vexaEncoderJ2kAddImageToBatch(encoder, &dynamic, image.width, image.height); s != VEXA_OK)
        return s;
      pending_.push_back({image.outputName, static_cast<double>(fileSize)});
    }
  }
  // Encodes the partial batch at the end: ten additions with four slots are flushed as 4, 4 and 2.
  if (vexaStatus_t s = Flush(outputBuffer, totals); s != VEXA_OK) return s;
  return Finish(totals);
}
