// The output side of a multithreaded run: writer threads take finished batches from the writer
// ring, write every item that holds data (unless -discard) and return its buffer to its pool.
// A failed write is an error of the run (VEXA_IO_ERROR): it stops the run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/vexaStatus.h"
#include "demo/AutoBatch.h"
#include "demo/BatchRing.h"
#include "demo/FileUtils.h"
#include "demo/HostRecord.h"
#include "demo/PipelineThreads.h"

// Writes to one path are serialised (a one-file run rewrites the same outputs from every batch).
std::mutex& OutputPathLock(const std::string& path);

template <class Item>
class AsyncFileWriter {
 public:
  AsyncFileWriter(int32_t n, int32_t b, PipelineState& state, uint32_t writerCount, uint32_t processorCount,
                  bool discard)
      : ring_(n, b, &state, static_cast<int32_t>(processorCount), static_cast<int32_t>(writerCount)),
        writerCount_(writerCount),
        state_(state),
        discard_(discard),
        threads_(state) {}
  virtual ~AsyncFileWriter() = default;

  void Start() {
    threads_.Start(writerCount_, [this](uint32_t w) { WriterMain(static_cast<int32_t>(w)); });
  }
  void Join() { threads_.Join(); }

  BatchRing<Item>& Ring() { return ring_; }

  // Processor i's next output batch: a handle without a slot when stopping.
  WriterAutoBatch<Item> GetBatch(int32_t processor) {
    return WriterAutoBatch<Item>(ring_.AcquireForWrite(processor), &ring_, processor);
  }

 protected:
  // Writes one item; the status of a failure (after its message).
  virtual vexaStatus_t Write(const Item& item) = 0;

 private:
  void WriterMain(int32_t w) {
    while (!state_.IsStopping()) {
      ReaderAutoBatch<Item> batch(ring_.AcquireForRead(w), &ring_, w);
      if (!batch) return;
      for (int32_t i = 0; i < batch->count && !state_.IsStopping(); ++i) {
        Item& item = batch->items[static_cast<size_t>(i)];
        if (!item.data) continue;  // skipped by the processor, which has said so
        if (!discard_) {
          vexaStatus_t status = VEXA_IO_ERROR;
          try {
            std::lock_guard<std::mutex> lock(OutputPathLock(item.outputName));
            status = Write(item);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "Failure while writing %s: %s\n", item.outputName.c_str(), e.what());
          }
          if (status != VEXA_OK) state_.Fail(status);
        }
        item.data.reset();
      }
    }
  }

  BatchRing<Item> ring_;
  uint32_t writerCount_;
  PipelineState& state_;
  bool discard_;
  PipelineThreads threads_;  // last: joined before the ring goes
};

// Codestreams: size bytes of data to outputName.
template <class A>
class BytestreamAsyncFileWriter : public AsyncFileWriter<Bytestream<A>> {
 public:
  using AsyncFileWriter<Bytestream<A>>::AsyncFileWriter;

 protected:
  vexaStatus_t Write(const Bytestream<A>& item) override {
    if (WriteBufferToFile(item.outputName, item.data.get(), item.size, false) == 0) return VEXA_OK;
    std::fprintf(stderr, "Can not write output file %s\n", item.outputName.c_str());
    return VEXA_IO_ERROR;
  }
};
