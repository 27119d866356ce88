/*
 * Decodes the inputs one at a time into a shared host image, summing the time locally for the
 * totals line before adding it to totalTime.
 */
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
      bool decoded = false;
      if (vexaStatus_t s = DecodeOne(host, input, ImageNumber(i, r), true, seconds, decoded); s != VEXA_OK) return s;
      if (!decoded) break;  // its other repetitions fail alike
      // Reached only by decoded images, so noted failures stay out of the totals.
      ++images;
    }
  }
  if (!quiet) PrintDecodeTotals(options, images, seconds);
  totalTime += seconds;
  return VEXA_OK;
}
