// The processor threads of a multithreaded run, each with its own codec context. The threads set
// up their codecs, meet the main thread at the start barrier and then run their batch loops. Every
// thread body is guarded: whatever way a thread ends, it records its status, a failure stops the
// run (so readers and writers cannot wait for it forever), and it finishes its producer role on
// the writer ring.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/vexaStatus.h"
#include "demo/PipelineThreads.h"
#include "demo/ProcessorStatistics.h"
#include "demo/ThreadBarrier.h"

class IAsyncProcessor {
 public:
  virtual ~IAsyncProcessor() = default;
  virtual const std::vector<ProcessorStatistics>& GetStatistics() const = 0;
  virtual void Join() = 0;
  void PrintStatistics(const BaseOptions& options, const char* label) const {
    PrintProcessorStatistics(options, GetStatistics(), label);
  }
};

// Context: Init(options, index, record) -> status, then ProcessBatches(reader, writer, index,
// record, state) -> status.
template <class Context, class Reader, class Writer>
class AsyncProcessor : public IAsyncProcessor {
 public:
  using Options = typename Context::Options;

  explicit AsyncProcessor(PipelineState& state) : state_(state), threads_(state) {}

  // Starts the threads and waits until each has set up its codec. VEXA_OK, or the first failing
  // set-up status (after which the run is stopped). A thread that cannot be started throws after
  // the run is stopped and the barrier no longer waits for it.
  vexaStatus_t Start(uint32_t processorCount, const Options& options, Reader& reader, Writer& writer) {
    options_ = &options;
    reader_ = &reader;
    writer_ = &writer;
    statistics_.assign(processorCount, ProcessorStatistics{});
    setUp_.assign(processorCount, VEXA_UNRECOGNIZED_ERROR);
    for (uint32_t i = 0; i < processorCount; ++i) {
      statistics_[i].threadIndex = static_cast<int32_t>(i);
      contexts_.push_back(std::make_unique<Context>());
    }
    barrier_ = std::make_unique<ThreadBarrier>(static_cast<int32_t>(processorCount) + 1);
    uint32_t started = 0;
    try {
      for (; started < processorCount; ++started)
        threads_.Start(1, [this, started](uint32_t) { WorkerMain(started); },
                       [this, started](uint32_t) { writer_->Ring().FinishProducer(static_cast<int32_t>(started)); });
    } catch (...) {
      state_.Fail(VEXA_UNRECOGNIZED_ERROR);
      for (uint32_t i = started; i <= processorCount; ++i) barrier_->Withdraw();  // the main thread too
      throw;
    }
    barrier_->Wait();
    // Only what the threads wrote before arriving: the records are theirs again now.
    for (uint32_t i = 0; i < processorCount; ++i)
      if (!statistics_[i].ok) {
        const vexaStatus_t s = setUp_[i] == VEXA_OK ? VEXA_UNRECOGNIZED_ERROR : setUp_[i];
        state_.Fail(s);
        return s;
      }
    return VEXA_OK;
  }

  void Join() override { threads_.Join(); }
  const std::vector<ProcessorStatistics>& GetStatistics() const override { return statistics_; }

 private:
  void WorkerMain(uint32_t i) {
    ProcessorStatistics& record = statistics_[i];
    Context& context = *contexts_[i];
    bool arrived = false;
    vexaStatus_t status = VEXA_UNRECOGNIZED_ERROR;
    RunThreadGuarded(state_, "processor thread", [&] {
      status = context.Init(*options_, static_cast<int32_t>(i), record);
      if (status == VEXA_INSUFFICIENT_DEVICE_MEMORY) std::fprintf(stderr, "Insufficient device memory in thread %u.\n", i);
      record.ok = status == VEXA_OK;
      setUp_[i] = status;
      arrived = true;
      barrier_->Wait();
      if (status != VEXA_OK || state_.IsStopping()) return;
      status = VEXA_UNRECOGNIZED_ERROR;  // if it throws
      status = context.ProcessBatches(*reader_, *writer_, static_cast<int32_t>(i), record, state_);
    });
    if (!arrived) barrier_->Wait();
    record.status = status;
    state_.Fail(status);
  }

  PipelineState& state_;
  const Options* options_ = nullptr;
  Reader* reader_ = nullptr;
  Writer* writer_ = nullptr;
  std::vector<ProcessorStatistics> statistics_;
  std::vector<vexaStatus_t> setUp_;  // each thread's set-up status, written before the barrier
  std::vector<std::unique_ptr<Context>> contexts_;
  std::unique_ptr<ThreadBarrier> barrier_;
  PipelineThreads threads_;  // last: joined before the contexts and their codec handles go
};
