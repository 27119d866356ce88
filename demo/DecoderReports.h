// The decoding run's console report of one image (-info), from the decoder's report.
#pragma once
#include <string>

#include "decoder_j2k/vexaDecoderJ2kRecords.h"
#include "demo/J2kDecoderOptions.h"

// Geometry, coding settings, stage times and the output size of one decoded image.
void PrintDecodedImageReport(const vexaDecoderJ2kReport_t& report, const std::string& inputName,
                             const J2kDecoderOptions& options);

// "Total decode time ..." for `images` images taking `seconds` (the device-to-host copies are
// counted with -info unless -discard).
void PrintDecodeTotals(const J2kDecoderOptions& options, int64_t images, double seconds);
