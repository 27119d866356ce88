/*
 * Formats the decoder's measurements as console text. The per-image report goes from geometry and
 * coding settings to stage times and output size, turning numeric codes into names through small
 * lookup functions. Times arrive in seconds and are printed in milliseconds. Ratios and rates
 * print 0 when their divisor is 0, so a stage that was not timed does no harm.
 */
#include "demo/DecoderReports.h"

#include <cstdio>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// The table position is the code itself: 2 prints RPCL. The range test keeps other codes from
// indexing outside the table.
const char* ProgressionName(int32_t order) {
  static const char* const names[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
  return order >= 0 && order < 5 ? names[order] : "Unknown";
}

// -1 is a known value of its own and prints "Custom"; other unlisted codes print "Unknown".
const char* WaveletName(int32_t filter) {
  switch (filter) {
    case 0: return "CDF 9/7 (Lossy/Irreversible)";
    case 1: return "CDF 5/3 (Lossless/Reversible)";
    case -1: return "Custom";
    default: return "Unknown";
  }
}

const char* MctName(int32_t mct) {
  static const char* const names[] = {"None", "Reversible", "Irreversible"};
  return mct >= 0 && mct < 3 ? names[mct] : "Unknown";
}

}  // namespace

void PrintDecodedImageReport(const vexaDecoderJ2kReport_t& report, const std::string& inputName,
                             const J2kDecoderOptions& options) {
  const vexaDecoderJ2kReport_t& r = report;
  std::printf("Input image : %s (%dx%d pixels; %d %d-bit channel(s))\n", inputName.c_str(), static_cast<int>(r.width),
              static_cast<int>(r.height), r.components, r.bitDepth);
  std::printf("Tile count: %d (%dx%d)\n", r.tiles, r.tilesX, r.tilesY);
  // The length only decides whether the line is printed; %s reads up to the terminating zero,
  // which the comment must have.
  if (r.comment && r.commentLength > 0) std::printf("J2K comments: %s\n", r.comment);
  if (options.windowGiven)
    std::printf("Window mode enabled: start position - (%d, %d), window size = %dx%d pixels\n", options.windowX,
                options.windowY, options.windowWidth, options.windowHeight);
  else
    std::printf("Window mode disabled: decode full image\n");
  std::printf("Progression order: %s\n", ProgressionName(r.progressionOrder));
  std::printf("Resolution levels: %d\n", r.resolutionLevels);
  std::printf("Codeblock size: %dx%d\n", r.codeblockWidth, r.codeblockHeight);
  std::printf("Wavelet filter: %s\n", WaveletName(r.waveletFilter));
  std::printf("MCT type: %s\n", MctName(r.mctType));
  if (options.tier2Threads > 1 && r.tiles > 0)
    std::printf("WARNING: The measured time of each stage can be far from the real time due to multithreading "
                "mode.\n");
  std::printf("%7.2lf ms 1) Tier-2 time (%d codeblocks)\n", r.tier2Time * 1000.0, r.codeblocks);
  const double copied = static_cast<double>(r.copiedBytes);
  // With 52428800 bytes copied in 0.01 s this prints 50.00 MB and 5000.00 MB/s.
  std::printf("%7.2lf ms 2) CPU->GPU copy time (%.2lf MB, %.2lf MB/s)\n", r.copyToGpuTime * 1000.0, copied / kMiB,
              r.copiedBytes > 0 && r.copyToGpuTime > 0 ? copied / r.copyToGpuTime / kMiB : 0.0);
  std::printf("%7.2lf ms 3) Tier-1 time\n", r.tier1Time * 1000.0);
  std::printf("%7.2lf ms 4) DWT time\n", r.dwtTime * 1000.0);
  std::printf("%7.2lf ms 5) Postprocessing time (MCT, DC-shift)\n", r.postProcessingTime * 1000.0);
  std::printf("              Output size = ");
  // 1023 bytes are printed exactly, while 1536 bytes become 1.5 and print rounded as "2 KB".
  if (r.outputBytes > 1023)
    std::printf("%.0lf KB", static_cast<double>(r.outputBytes) / 1024.0);
  else
    std::printf("%lld bytes", static_cast<long long>(r.outputBytes));
  // Decoded size over codestream size: 6220800 bytes from 622080 print as 10.0:1.
  std::printf(" (%.1lf:1)\n", r.outputBytes && r.codestreamBytes
                                  ? static_cast<double>(r.outputBytes) / static_cast<double>(r.codestreamBytes)
                                  : 0.0);
}

void PrintDecodeTotals(const J2kDecoderOptions& options, int64_t images, double seconds) {
  const bool withCopies = options.info && !options.decoderDiscard;
  // Both formats take the same arguments in the same order, so a change to one must be made in the
  // other. 50 images in 0.25 s print 250.0 ms and 200.0 FPS.
  std::printf(withCopies ? "Total decode time for %d images = %.1f ms; %.1f FPS;\n"
                         : "Total decode time excluding device-to-host transfer for %d images = %.1f ms; %.1f FPS;\n",
              static_cast<int>(images), seconds * 1000.0, seconds > 0 ? static_cast<double>(images) / seconds : 0.0);
}
