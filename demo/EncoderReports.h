// The encoding run's console reports: the input line and the per-image stage report of -info.
#pragma once
#include <cstdint>

#include "demo/ImageLoading.h"
#include "encoder_j2k/vexaEncoderJ2kRecords.h"

// "Input image: name (WxH pixels; CxB-bit channel(s)) - S MB".
void PrintInputImage(const HostImage& image, int64_t inputFileSize);

// The stage times, the size and ratio of the codestream and the throughput of one image.
// `discarded` says the file was not written; batchSize scales the throughput.
void PrintStageReport(const vexaEncoderJ2kReport_t& report, uint32_t channels, uint64_t outputSize,
                      int64_t inputFileSize, bool discarded, int32_t batchSize);
