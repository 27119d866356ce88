// The folder-mode input: reader threads take batches of tasks from the task ring, load each file
// into a pool-backed record and hand the batch to the processors through the data ring. An item
// whose file cannot be loaded travels without data (and with no size), for the processor to skip.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "demo/AutoBatch.h"
#include "demo/BatchRing.h"
#include "demo/IAsyncFileReader.h"
#include "demo/PipelineThreads.h"

template <class Item>
class AsyncFileReader : public IAsyncFileReader {
 public:
  AsyncFileReader(int32_t n, int32_t b, PipelineState& state, uint32_t readerCount, uint32_t processorCount)
      : taskRing_(n, b, &state, 1, static_cast<int32_t>(readerCount)),
        dataRing_(n, b, &state, static_cast<int32_t>(readerCount), static_cast<int32_t>(processorCount)),
        readerCount_(readerCount),
        state_(state),
        threads_(state) {}

  void Start() {
    threads_.Start(readerCount_, [this](uint32_t r) { ReaderMain(static_cast<int32_t>(r)); },
                   [this](uint32_t r) { dataRing_.FinishProducer(static_cast<int32_t>(r)); });
  }

  void Enqueue(const ReaderTask* task) override {
    if (!task) {
      if (currentTaskSlot_) {
        currentTaskSlot_->count = currentTaskCount_;
        taskRing_.Commit(0);
        currentTaskSlot_ = nullptr;
      }
      taskRing_.FinishProducer(0);
      return;
    }
    if (!currentTaskSlot_) {
      currentTaskSlot_ = taskRing_.AcquireForWrite(0);
      currentTaskCount_ = 0;
      if (!currentTaskSlot_) return;  // stopping: the task is dropped
    }
    currentTaskSlot_->items[static_cast<size_t>(currentTaskCount_++)] = *task;
    if (currentTaskCount_ == currentTaskSlot_->capacity) {
      currentTaskSlot_->count = currentTaskCount_;
      taskRing_.Commit(0);
      currentTaskSlot_ = nullptr;
    }
  }

  void Join() override { threads_.Join(); }

  // Processor i's next batch; a handle without a slot at the end of the input or when stopping.
  ReaderAutoBatch<Item> GetBatch(int32_t processor) {
    return ReaderAutoBatch<Item>(dataRing_.AcquireForRead(processor), &dataRing_, processor);
  }

 protected:
  // Loads one file into the item; false when it could not (the loader has said why).
  virtual bool Read(const std::string& path, Item& item) = 0;

 private:
  void ReaderMain(int32_t r) {
    while (!state_.IsStopping()) {
      ReaderAutoBatch<ReaderTask> tasks(taskRing_.AcquireForRead(r), &taskRing_, r);
      if (!tasks) return;
      WriterAutoBatch<Item> data(dataRing_.AcquireForWrite(r), &dataRing_, r);
      if (!data) return;
      int32_t loaded = 0;
      for (; loaded < tasks->count && !state_.IsStopping(); ++loaded) {
        const ReaderTask& task = tasks->items[static_cast<size_t>(loaded)];
        Item& item = data->items[static_cast<size_t>(loaded)];
        item.inputName = task.inputName;
        item.outputName = task.outputName;
        if (!ReadGuarded(task.inputName, item)) item.data.reset();
      }
      data->count = loaded;  // only what was read, when stopping half-way
    }
  }

  bool ReadGuarded(const std::string& path, Item& item) {
    try {
      return Read(path, item);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failure while reading %s: %s\n", path.c_str(), e.what());
      return false;
    }
  }

  BatchRing<ReaderTask> taskRing_;
  BatchRing<Item> dataRing_;
  uint32_t readerCount_;
  PipelineState& state_;
  BatchSlot<ReaderTask>* currentTaskSlot_ = nullptr;
  int32_t currentTaskCount_ = 0;
  PipelineThreads threads_;  // last: joined before the rings go
};
