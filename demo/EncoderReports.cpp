/*
 * Formats the encoder's figures as text on the standard output. Times arrive in seconds and are
 * multiplied by 1000 for display; sizes arrive in bytes, and the printed MB and KB are multiples
 * of 1024. Ratios and rates print 0 when their divisor is 0.
 */
#include "demo/EncoderReports.h"

#include <cstdio>

#include "core/SurfaceFormat.h"

namespace {
constexpr double kMiB = 1024.0 * 1024.0;
}

void PrintInputImage(const HostImage& image, int64_t inputFileSize) {
  std::printf("Input image: %s (%dx%d pixels; %dx%d-bit channel(s)) - %.1lf MB\n", image.inputName.c_str(),
              static_cast<int>(image.width), static_cast<int>(image.height),
              static_cast<int>(GetSurfaceChannels(image.surfaceFormat)), static_cast<int>(image.bitsPerSample),
              static_cast<double>(inputFileSize) / kMiB);
}

void PrintStageReport(const vexaEncoderJ2kReport_t& report, uint32_t channels, uint64_t outputSize,
                      int64_t inputFileSize, bool discarded, int32_t batchSize) {
  std::printf(channels == 3 ? "%7.2lf ms 1) Preprocessing time (byte->int, DC-shift, MCT)\n"
                            : "%7.2lf ms 1) Preprocessing time (byte->int, DC-shift)\n",
              report.preprocessing * 1000.0);
  std::printf("%7.2lf ms 2) DWT time\n", report.dwt * 1000.0);
  std::printf("%7.2lf ms 3) Tier-1 time (%d codeblocks)\n", report.tier1 * 1000.0, static_cast<int>(report.codeblocks));
  // A negative PCRD time marks the stage as switched off; 0 still prints as a time.
  if (report.pcrd >= 0)
    std::printf("%7.2lf ms 4) PCRD time\n", report.pcrd * 1000.0);
  else
    std::printf("           4) PCRD is disabled\n");
  std::printf("%7.2lf ms 5) Buffers gathering time\n", report.gathering * 1000.0);
  const double copiedMb = static_cast<double>(report.copiedBytes) / kMiB;
  std::printf("%7.2lf ms 6) GPU->CPU copy time (%.2lf MB, %.2lf MB/s)\n", report.copyToHost * 1000.0, copiedMb,
              report.copyToHost > 0 ? copiedMb / report.copyToHost : 0.0);
  std::printf("%7.2lf ms 7) Tier-2 time\n", report.tier2 * 1000.0);
  if (discarded)
    std::printf("(excluded) 8) Buffer write disabled; size = ");
  else
    std::printf("(excluded) 8) Buffer write time = %.2lf ms; size = ", report.write * 1000.0);
  // Finishes the line that either branch above left open: 1023 prints as bytes, 1024 as 1 KB.
  if (outputSize > 1023)
    std::printf("%.0lf KB", static_cast<double>(outputSize) / 1024.0);
  else
    std::printf("%llu bytes", static_cast<unsigned long long>(outputSize));
  // Input file size over codestream size: 3000000 bytes in and 300000 out print (10.0:1).
  std::printf(" (%.1lf:1)\n", outputSize ? static_cast<double>(inputFileSize) / static_cast<double>(outputSize) : 0.0);
  std::printf("%7.2lf ms Total time\n", report.total * 1000.0);
  // The file size counts once per image of the batch, so the total is taken as the whole batch's
  // time: 10 MiB, a batch of 4 and 0.02 s give 2000 MB/s.
  std::printf("Encode time = %6.2lf ms (%.0lf MB/s)\n", report.total * 1000.0,
              report.total > 0 ? static_cast<double>(inputFileSize) * batchSize / (report.total * kMiB) : 0.0);
}
