/*
 * Folds the per-thread records into sums and maxima, then prints one of three summaries. Times are
 * kept in seconds and printed in milliseconds. Every record counts, whatever its ok and status
 * fields say.
 */
#include "demo/ProcessorStatistics.h"

#include <algorithm>
#include <cstdio>

namespace {
// Zero takes the singular form, as in "0 image".
const char* Plural(int64_t n) { return n > 1 ? "s" : ""; }
}  // namespace

void PrintProcessorStatistics(const BaseOptions& options, const std::vector<ProcessorStatistics>& records,
                              const char* label) {
  const int p = static_cast<int>(records.size());
  double gpu = 0, total = 0, processing = 0, reader = 0, writer = 0, allocation = 0;
  double maxTotal = 0, maxProcessing = 0, maxWithoutTransfer = 0;
  int images = 0;
  for (const ProcessorStatistics& r : records) {
    gpu += r.gpuMemory;
    total += r.totalTime;
    processing += r.processingTime;
    reader += r.readerWait;
    writer += r.writerWait;
    allocation += r.allocationTime;
    images += r.images;
    // The threads work side by side, so the slowest one sets the run's time and the maxima give
    // the overall rate. For 100 images and processing times of 2.0 s and 1.0 s, the maximum gives
    // 50.0 FPS, while the average of 1.5 s gives 66.7.
    maxTotal = std::max(maxTotal, r.totalTime);
    maxProcessing = std::max(maxProcessing, r.processingTime);
    maxWithoutTransfer = std::max(maxWithoutTransfer, r.processTimeWithoutTransfer);
  }
  const double count = p;
  std::printf("Requested GPU memory size: %.2lf GB\n", gpu);
  // Tested before info, so with both set only this line follows the memory size.
  if (options.binfo) {
    std::printf("Process time for %d images without HDD I/O and excluding device-to-host transfer = %.2f ms; %.0f FPS\n",
                images, maxWithoutTransfer * 1000.0, images / maxWithoutTransfer);
    return;
  }
  if (options.info) {
    const double avgTotal = total / count, avgProcessing = processing / count;
    std::printf("Processed %d image%s on %d processor thread%s.\n", images, Plural(images), p, Plural(p));
    std::printf("Max/Avg Total Time per thread %.1f/%.1f ms; %.1f/%.1f FPS\n", maxTotal * 1000.0, avgTotal * 1000.0,
                images / maxTotal, images / avgTotal);
    std::printf("Max/Avg Pipleline Time per thread %.1f/%.1f ms; %.1f/%.1f FPS\n", maxProcessing * 1000.0,
                avgProcessing * 1000.0, images / maxProcessing, images / avgProcessing);
    // The wait is averaged over the processor threads; the reader thread count is only printed
    // beside it.
    std::printf("Avg Reader wait time per thread %.1f ms for %d reader thread%s\n", reader / count * 1000.0,
                options.readerThreads, Plural(options.readerThreads));
    std::printf("Avg Writer wait time per thread %.1f ms for %d writer thread%s\n", writer / count * 1000.0,
                options.writerThreads, Plural(options.writerThreads));
    std::printf("Avg Allocation time per thread %.1f ms\n", allocation / count * 1000.0);
    return;
  }
  // The default summary, and the only one that uses label; its rate rests on the slowest thread's
  // processing time.
  std::printf("Total %s time including all transfers for %d image%s per %d thread%s = %.1f ms; %.1f FPS;\n", label,
              images, Plural(images), p, Plural(p), maxProcessing * 1000.0, images / maxProcessing);
}
