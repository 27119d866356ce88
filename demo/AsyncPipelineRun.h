// The thread wiring that the multithreaded encoding and decoding runs share: writer threads
// first, then the input side (reader threads and the task producer over a folder mask, or one
// file preloaded on the calling thread), then the processor threads; the joins in the order
// task producer, processors, readers, writers; and the summary unless the run was stopped.
// Every stage joins its threads when it goes, so an error that unwinds the run leaves none behind.
#pragma once
#include <cstdint>

#include "demo/AsyncProcessor.h"
#include "demo/AsyncReaderTaskEnqueuer.h"
#include "demo/BaseOptions.h"
#include "demo/PipelineState.h"

// The ring size for the options and batch size b; 0, with its message, when the rings and pools
// would be absurdly large.
int32_t PipelineRingSize(const BaseOptions& options, int32_t b);

// After the run's stages are gone: returns the one-file copies to the system, then gives the
// run's result: its first failure, else (with a message) the status of its first skipped item,
// else VEXA_OK.
vexaStatus_t FinishPipelineRun(vexaStatus_t status, const PipelineState& state);

struct AsyncPipelineShape {
  int32_t ringSlots = 1;  // n
  int32_t batchSize = 1;  // b
  bool discard = false;
  const char* label = "";  // of the summary
};

template <template <class> class Context, class Reader, class Writer, class Options>
void RunAsyncProcessors(const Options& options, const AsyncPipelineShape& shape, Reader& reader, Writer& writer,
                        PipelineState& state, AsyncReaderTaskEnqueuerForDirWithRepeat* producer) {
  AsyncProcessor<Context<Reader>, Reader, Writer> processors(state);
  const vexaStatus_t started = processors.Start(static_cast<uint32_t>(options.threads), options, reader, writer);
  if (started != VEXA_OK) state.Fail(started);
  if (producer) producer->Join();
  processors.Join();
  reader.Join();
  writer.Join();
  if (!state.IsStopping()) processors.PrintStatistics(options, shape.label);
}

// The first failure of the run, VEXA_OK when there was none.
template <template <class> class Context, class FolderReader, class OneFileReader, class Writer, class Options>
vexaStatus_t RunAsyncPipeline(const Options& options, const AsyncPipelineShape& shape, PipelineState& state) {
  const auto threads = static_cast<uint32_t>(options.threads);
  const int32_t n = shape.ringSlots, b = shape.batchSize;
  Writer writer(n, b, state, static_cast<uint32_t>(options.writerThreads), threads, shape.discard);
  writer.Start();
  if (options.folderMode) {
    FolderReader reader(n, b, state, static_cast<uint32_t>(options.readerThreads), threads);
    reader.Start();
    AsyncReaderTaskEnqueuerForDirWithRepeat producer(state);
    producer.Start(options.inputPath, options.outputPath, static_cast<uint32_t>(options.repeat), reader);
    RunAsyncProcessors<Context>(options, shape, reader, writer, state, &producer);
  } else {
    OneFileReader reader;
    if (vexaStatus_t s = reader.Preload(options.inputPath, options.outputPath, options.repeat, b, threads);
        s != VEXA_OK) {
      state.Fail(s);
      return s;
    }
    RunAsyncProcessors<Context>(options, shape, reader, writer, state, nullptr);
  }
  return state.FirstFailure();
}
