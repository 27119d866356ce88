// What the encoding and decoding processors' batch loops share: taking the next input and output
// batches, releasing the input data, and the times they keep for their statistics record.
#pragma once
#include <cstdint>

#include "demo/HostTimer.h"
#include "demo/ProcessorStatistics.h"

// Seconds spent by one processor's batch loop (waits, allocation and release only with -info).
struct BatchLoopTimes {
  double readerWait = 0.0;
  double writerWait = 0.0;
  double allocation = 0.0;
  double processing = 0.0;
  double release = 0.0;
  double coding = 0.0;  // the codec's batch calls alone

  void Store(ProcessorStatistics& record, int32_t images, double bytes) const {
    record.totalTime = release + processing + allocation + writerWait + readerWait;
    record.bytes = bytes;
    record.images = images;
    record.processingTime = processing;
    record.readerWait = readerWait;
    record.writerWait = writerWait;
    record.allocationTime = allocation + release;
    record.processTimeWithoutTransfer = coding;
  }
};

// Processor i's next input batch, then its next output batch, their waits timed with `timing`.
// False when either does not come (the end of the input, or the run stopping).
template <class Reader, class Writer, class Input, class Output>
bool TakeBatches(Reader& reader, Writer& writer, int32_t i, bool timing, BatchLoopTimes& times, Input& input,
                 Output& output) {
  HostTimer wait = HostTimer::Create();
  if (timing) wait.Start();
  input = reader.GetBatch(i);
  if (timing) times.readerWait += wait.Elapsed();
  if (!input) return false;
  if (timing) wait.Start();
  output = writer.GetBatch(i);
  if (timing) times.writerWait += wait.Elapsed();
  return static_cast<bool>(output);
}

// Returns every input item's data to its pool (nothing for the one-file reader's collection).
template <class Input>
void ReleaseInputData(Input& input, bool timing, BatchLoopTimes& times) {
  HostTimer clock = HostTimer::Create();
  if (timing) clock.Start();
  for (int32_t j = 0; j < input->count; ++j) input->items[static_cast<size_t>(j)].data.reset();
  if (timing) times.release += clock.Elapsed();
}
