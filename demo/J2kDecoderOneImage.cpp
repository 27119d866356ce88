#include "demo/J2kDecoderOneImage.h"

#include "demo/DecoderReports.h"

vexaStatus_t J2kDecoderOneImage::Decode(std::vector<HostBytestream>& inputs) {
  if (vexaStatus_t s = CreateTimer(); s != VEXA_OK) return s;
  HostImage host;
  double seconds = 0.0;
  int64_t images = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const HostBytestream& input = inputs[i];
    for (int32_t r = 0; r < options.repeat; ++r) {
      const auto number = static_cast<uint32_t>(i * static_cast<size_t>(options.repeat) + static_cast<size_t>(r));
      vexaDecoderJ2kReport_t report{};
      const vexaStatus_t decoded =
          vexaDecoderJ2kTransform(decoder, &dynamicParameters, input.data.get(), input.size, 0, &report);
      if (decoded != VEXA_OK || report.width == 0 || report.height == 0) {
        // A stream that cannot be decoded (or yields no image) costs only its own image.
        FreeReportComment(report);
        NoteFailedImage(input.inputName, decoded != VEXA_OK ? decoded : VEXA_INVALID_FORMAT);
        break;  // its other repetitions fail alike
      }
      seconds += report.totalTime;
      const vexaStatus_t status = options.decoderDiscard ? VEXA_OK : ExportImage(host, report, number, seconds);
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
