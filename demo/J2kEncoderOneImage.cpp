/*
 * Encodes each image with its own transform call and writes the result before the next one,
 * reusing a single output buffer and comment record. The checks, the copy to the surface, the
 * writing and the final status come from the base class, whose handles must exist before Encode is
 * called.
 */
#include "demo/J2kEncoderOneImage.h"

#include <cstdio>

#include "demo/BaseAllocator.h"
#include "demo/EncoderReports.h"
#include "demo/HostRecord.h"

vexaStatus_t J2kEncoderOneImage::Encode(std::vector<HostImage>& images) {
  GpuTimerPtr timer;
  Bytestream<MallocAllocator> outputBuffer;
  if (vexaStatus_t s = PrepareLoop(timer, outputBuffer); s != VEXA_OK) return s;

  EncodeTotals totals;
  vexaEncoderJ2kComment_t comment{};
  for (const HostImage& image : images) {
    const int64_t fileSize = InputFileSize(image);
    PrintInputImage(image, fileSize);
    std::printf("Tile size: %dx%d\n", options.tileWidth ? options.tileWidth : static_cast<int>(image.width),
                options.tileHeight ? options.tileHeight : static_cast<int>(image.height));
    if (!CanEncode(image, totals)) continue;
    // The repeats share these parameters, since they depend on the file size and the options, not
    // on the pass.
    const vexaEncoderJ2kDynamicParameters_t dynamic = DynamicParameters(fileSize, comment);
    for (int32_t r = 0; r < options.repeat; ++r) {
      if (vexaStatus_t s = CopyToSurface(image, timer.get(), totals.seconds); s != VEXA_OK) return s;
      vexaEncoderJ2kReport_t report{};
      vexaEncoderJ2kOutput_t output{outputBuffer.data.get(), outputBuffer.size, 0, 0};
      if (vexaStatus_t s = vexaEncoderJ2kTransform(encoder, &dynamic, image.width, image.height, &output, &report);
          s != VEXA_OK)
        return s;
      if (timing)
        PrintStageReport(report, GetSurfaceChannels(surfaceFormat), output.size, fileSize, options.encoderDiscard, 1);
      totals.seconds += report.total;
      if (vexaStatus_t s = WriteOutput(output, image.outputName); s != VEXA_OK) return s;
      // Counted after a successful write and once per repeat, so one file with 3 repeats counts as
      // three images and three times its bytes.
      totals.images += 1;
      totals.inputBytes += static_cast<double>(fileSize);
    }
  }
  return Finish(totals);
}
