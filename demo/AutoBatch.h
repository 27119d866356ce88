// Scope-bound ownership of one ring slot: a reader-side handle gives its slot back to the producer
// (BatchRing::Release), a writer-side handle hands it on to the consumer (BatchRing::Commit).
// Handles move but never copy, and release once: explicitly, or when destroyed. A handle without
// a ring (a one-file reader's batch) releases nothing.
#pragma once
#include <cstdint>
#include <utility>

#include "demo/BatchRing.h"

template <class Item>
class AutoBatch {
 public:
  AutoBatch() = default;
  AutoBatch(AutoBatch&& other) noexcept { *this = std::move(other); }
  AutoBatch& operator=(AutoBatch&& other) noexcept {
    if (this != &other) {
      Release();
      slot_ = std::exchange(other.slot_, nullptr);
      ring_ = std::exchange(other.ring_, nullptr);
      index_ = other.index_;
      commit_ = other.commit_;
    }
    return *this;
  }
  AutoBatch(const AutoBatch&) = delete;
  AutoBatch& operator=(const AutoBatch&) = delete;
  virtual ~AutoBatch() { Release(); }

  void Release() {
    BatchSlot<Item>* slot = std::exchange(slot_, nullptr);
    BatchRing<Item>* ring = std::exchange(ring_, nullptr);
    if (!slot || !ring) return;
    if (commit_)
      ring->Commit(index_);
    else
      ring->Release(index_);
  }

  BatchSlot<Item>* Slot() const { return slot_; }
  explicit operator bool() const { return slot_ != nullptr; }
  BatchSlot<Item>* operator->() const { return slot_; }

 protected:
  AutoBatch(BatchSlot<Item>* slot, BatchRing<Item>* ring, int32_t index, bool commit)
      : slot_(slot), ring_(ring), index_(index), commit_(commit) {}

 private:
  BatchSlot<Item>* slot_ = nullptr;
  BatchRing<Item>* ring_ = nullptr;
  int32_t index_ = 0;
  bool commit_ = false;
};

template <class Item>
class ReaderAutoBatch : public AutoBatch<Item> {
 public:
  ReaderAutoBatch() = default;
  ReaderAutoBatch(BatchSlot<Item>* slot, BatchRing<Item>* ring, int32_t consumer)
      : AutoBatch<Item>(slot, ring, consumer, false) {}
};

template <class Item>
class WriterAutoBatch : public AutoBatch<Item> {
 public:
  WriterAutoBatch() = default;
  WriterAutoBatch(BatchSlot<Item>* slot, BatchRing<Item>* ring, int32_t producer)
      : AutoBatch<Item>(slot, ring, producer, true) {}
};
