// The summary of a multithreaded run: sums, maxima and averages over the processor records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/ProcessorStatistics.h"
#include "tests/demo/ConsoleCapture.h"

namespace {

ProcessorStatistics Record(int32_t images, double processing, double total = 0.0) {
  ProcessorStatistics r;
  r.images = images;
  r.processingTime = processing;
  r.totalTime = total;
  r.gpuMemory = 0.25;
  return r;
}

std::string Summary(const std::vector<ProcessorStatistics>& records, bool info, const char* label = "J2K Decode") {
  BaseOptions options;
  options.info = info;
  options.readerThreads = 1;
  options.writerThreads = 2;
  return CaptureConsole([&] {
           PrintProcessorStatistics(options, records, label);
           return 0;
         })
      .out;
}

}  // namespace

TEST(ProcessorStatistics, SummaryLines) {
  struct Case {
    std::vector<ProcessorStatistics> records;
    bool info;
    const char* expected;
  } cases[] = {
      {{Record(10, 1.0), Record(6, 0.8)}, false,
       "Requested GPU memory size: 0.50 GB\n"
       "Total J2K Decode time including all transfers for 16 images per 2 threads = 1000.0 ms; 16.0 FPS;\n"},
      {{Record(1, 0.5)}, false,
       "Requested GPU memory size: 0.25 GB\n"
       "Total J2K Decode time including all transfers for 1 image per 1 thread = 500.0 ms; 2.0 FPS;\n"},
      {{Record(20, 1.0, 2.0), Record(10, 0.5, 1.0)}, true,
       "Requested GPU memory size: 0.50 GB\n"
       "Processed 30 images on 2 processor threads.\n"
       "Max/Avg Total Time per thread 2000.0/1500.0 ms; 15.0/20.0 FPS\n"
       "Max/Avg Pipleline Time per thread 1000.0/750.0 ms; 30.0/40.0 FPS\n"
       "Avg Reader wait time per thread 0.0 ms for 1 reader thread\n"
       "Avg Writer wait time per thread 0.0 ms for 2 writer threads\n"
       "Avg Allocation time per thread 0.0 ms\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Summary(c.records, c.info), c.expected);
  // An empty run divides by zero into not-a-number rates and goes on.
  EXPECT_NE(Summary({Record(0, 0.0)}, false, "J2K Encode").find("for 0 image per 1 thread = 0.0 ms; "),
            std::string::npos);
}
