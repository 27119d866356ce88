// What each processor thread of a multithreaded run did and how long it waited, and the summary
// printed from them after the run. A record is written only by its own thread and read by the
// main thread after the processors are joined.
#pragma once
#include <cstdint>
#include <vector>

#include "core/vexaStatus.h"
#include "demo/BaseOptions.h"

struct ProcessorStatistics {
  double gpuMemory = 0.0;  // GiB allocated by the thread's codec and transfer handles
  double totalTime = 0.0;  // s: release + processing + allocation + writer wait + reader wait
  double bytes = 0.0;      // decoder: channels x width x height summed; encoder: 0
  int32_t images = 0;
  double processingTime = 0.0;  // s: queuing (with -info) plus each batch's coding and collection
  double readerWait = 0.0;      // s, with -info
  double writerWait = 0.0;      // s, with -info
  double allocationTime = 0.0;  // s, with -info: output blocks taken plus input data released
  double processTimeWithoutTransfer = 0.0;  // s: the coding calls alone, for -binfo
  vexaStatus_t status = VEXA_OK;
  bool ok = false;  // the codec set-up succeeded
  int32_t threadIndex = 0;
};

// The summary on the standard output; label is "J2K Decode" or "J2K Encode".
void PrintProcessorStatistics(const BaseOptions& options, const std::vector<ProcessorStatistics>& records,
                              const char* label);
