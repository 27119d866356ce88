// The one-file input: before the processors start, the file is loaded once for every batch
// position of every processor; each batch then hands the same buffers out again. Processor j of
// P takes the run's batches j, j + P, j + 2P, ... (in step with its slots of the writer ring)
// until -repeat images have been handed out; batch position k is written to output k.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/vexaStatus.h"
#include "demo/AutoBatch.h"
#include "demo/FileUtils.h"
#include "demo/IAsyncFileReader.h"

template <class Item>
class AsyncSingleFileReader : public IAsyncFileReader {
 public:
  void Enqueue(const ReaderTask*) override {}
  void Join() override {}

  // Loads processorCount x b copies; the first failure is returned (its message printed).
  vexaStatus_t Preload(const std::string& inputName, const std::string& outputPattern, int32_t repeat, int32_t b,
                       uint32_t processorCount) {
    repeat_ = repeat;
    batchSize_ = b;
    processorCount_ = processorCount;
    taken_.assign(processorCount, 0);
    slots_.clear();
    preloaded_.assign(size_t{processorCount} * static_cast<size_t>(b), nullptr);
    for (uint32_t j = 0; j < processorCount; ++j) {
      slots_.push_back(std::make_unique<BatchSlot<Item>>(b));
      for (int32_t k = 0; k < b; ++k) {
        Item& item = slots_.back()->items[static_cast<size_t>(k)];
        if (vexaStatus_t s = Read(inputName, MakeNumberedFileName(outputPattern, static_cast<unsigned>(k)), item);
            s != VEXA_OK)
          return s;
        preloaded_[j * static_cast<size_t>(b) + static_cast<size_t>(k)] = item.data.get();
      }
    }
    return VEXA_OK;
  }

  // Processor j's next batch, or a handle without a slot when its share is used up. Only
  // processor j touches its slot and its count, so no lock is needed.
  ReaderAutoBatch<Item> GetBatch(int32_t j) {
    BatchSlot<Item>& slot = *slots_[static_cast<size_t>(j)];
    const int64_t batch = int64_t{j} + taken_[static_cast<size_t>(j)]++ * int64_t{processorCount_};
    const int64_t left = int64_t{repeat_} - batch * batchSize_;
    if (left <= 0) return ReaderAutoBatch<Item>();
    for (int32_t k = 0; k < batchSize_; ++k)
      slot.items[static_cast<size_t>(k)].data.reset(preloaded_[static_cast<size_t>(j) * static_cast<size_t>(batchSize_) + static_cast<size_t>(k)]);
    slot.count = left < batchSize_ ? static_cast<int32_t>(left) : batchSize_;
    return ReaderAutoBatch<Item>(&slot, nullptr, j);
  }

 protected:
  // Loads one separate copy of the file into the item (its allocator must not free on release).
  virtual vexaStatus_t Read(const std::string& inputName, const std::string& outputName, Item& item) = 0;

 private:
  std::vector<std::unique_ptr<BatchSlot<Item>>> slots_;
  std::vector<uint8_t*> preloaded_;  // processor j's item k at j x b + k
  std::vector<int64_t> taken_;       // batches each processor has taken
  uint32_t processorCount_ = 1;
  int32_t batchSize_ = 1;
  int32_t repeat_ = 0;
};
