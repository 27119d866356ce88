#include "demo/J2kDecoderOneImage.h"

#include "demo/DecoderReports.h"

vexaStatus_t J2kDecoderOneImage::Decode(std::vector<HostBytestream>& inputs) {
  if (vexaStatus_t s = CreateTimer(); s != VEXA_OK) return s;
  HostImage host;
  double seconds = 0.0;
  int64_t images = 0;
  for (const HostBytestream& input : inputs) {
    for (int32_t r = 0; r < options.repeat; ++r) {
      vexaDecoderJ2kReport_t report{};
      vexaStatus_t status =
          vexaDecoderJ2kTransform(decoder, &dynamicParameters, input.data.get(), input.size, 0, &report);
      seconds += report.totalTime;
      if (status == VEXA_OK && !options.decoderDiscard) status = ExportImage(host, report, seconds);
      if (status == VEXA_OK && options.info && report.codeblocks > 0)
        PrintDecodedImageReport(report, input.inputName, options);
      FreeReportComment(report);
      if (status != VEXA_OK) return status;
      ++images;
    }
  }
  if (!quiet) PrintDecodeTotals(options, images, seconds);
  totalTime += seconds;
  return VEXA_OK;
}
