// The ring of batch slots through which one group of threads hands work to the next. Producer p
// of P fills slots p, p + P, p + 2P, ... and consumer c of C takes slots c, c + C, ...; with the
// slot count a multiple of both, every slot has exactly one producer and one consumer, and batch g
// of the run travels through slot g mod n of every ring, so each consumer sees its batches in the
// order they were produced.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "demo/PipelineState.h"

template <class Item>
struct BatchSlot {
  explicit BatchSlot(int32_t capacity_) : capacity(capacity_), items(static_cast<size_t>(capacity_)), count(capacity_) {}

  const int32_t capacity;
  std::vector<Item> items;
  // Changed only under the mutex; read without it on the fast path (release/acquire).
  std::atomic<bool> free{true};
  int32_t count;  // items in use; owned by whoever holds the slot
  std::mutex mutex;
  std::condition_variable slotFree;
  std::condition_variable slotFilled;
};

// The slot count of every ring of a run: the smallest multiple of lcm(thread, threadR, threadW)
// that is at least queue, so that each ring's producers and consumers own distinct slots. 0 when
// that exceeds kMaxRingSlots (or the counts are not positive).
constexpr int32_t kMaxRingSlots = 4096;
int32_t ComputeRingSize(int32_t queue, int32_t thread, int32_t threadR, int32_t threadW);

template <class Item>
class BatchRing : public RingWakeup {
 public:
  // Throws std::invalid_argument unless n is a positive multiple of P and of C and b is positive.
  BatchRing(int32_t n, int32_t b, PipelineState* state, int32_t producers, int32_t consumers)
      : batchSize_(b), producerCount_(producers), consumerCount_(consumers), state_(state) {
    if (n <= 0 || b <= 0 || producers <= 0 || consumers <= 0 || n % producers != 0 || n % consumers != 0)
      throw std::invalid_argument("ring size is not a multiple of its producer and consumer counts");
    slots_.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) slots_.push_back(std::make_unique<BatchSlot<Item>>(b));
    for (int32_t p = 0; p < producers; ++p) producerPos_.push_back(p - producers);
    for (int32_t c = 0; c < consumers; ++c) consumerPos_.push_back(c - consumers);
    producerDone_ = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(producers));
    if (state_) state_->Register(this);
  }
  ~BatchRing() override {
    if (state_) state_->Unregister(this);
  }
  BatchRing(const BatchRing&) = delete;
  BatchRing& operator=(const BatchRing&) = delete;

  // Producer p's next slot once it is free; none when the run stops first.
  BatchSlot<Item>* AcquireForWrite(int32_t p) {
    const int32_t index = Next(producerPos_[static_cast<size_t>(p)], producerCount_);
    BatchSlot<Item>& s = *slots_[static_cast<size_t>(index)];
    if (!s.free.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.slotFree.wait(lock, [&] { return s.free.load(std::memory_order_acquire) || Stopping(); });
      if (!s.free.load(std::memory_order_acquire)) return nullptr;
    }
    producerPos_[static_cast<size_t>(p)] = index;
    return &s;
  }

  // Hands producer p's current slot to its consumer.
  void Commit(int32_t p) {
    BatchSlot<Item>& s = *slots_[static_cast<size_t>(producerPos_[static_cast<size_t>(p)])];
    std::lock_guard<std::mutex> lock(s.mutex);
    s.free.store(false, std::memory_order_release);
    s.slotFilled.notify_all();
  }

  // Consumer c's next slot once it is filled; none at the end of the input (every producer
  // finished and the slot empty) or when the run stops first. A filled slot is returned even
  // while stopping.
  BatchSlot<Item>* AcquireForRead(int32_t c) {
    const int32_t index = Next(consumerPos_[static_cast<size_t>(c)], consumerCount_);
    BatchSlot<Item>& s = *slots_[static_cast<size_t>(index)];
    if (s.free.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.slotFilled.wait(lock, [&] { return !s.free.load(std::memory_order_acquire) || AllDone() || Stopping(); });
      if (s.free.load(std::memory_order_acquire)) return nullptr;
    }
    consumerPos_[static_cast<size_t>(c)] = index;
    return &s;
  }

  // Hands consumer c's current slot back to its producer.
  void Release(int32_t c) {
    BatchSlot<Item>& s = *slots_[static_cast<size_t>(consumerPos_[static_cast<size_t>(c)])];
    std::lock_guard<std::mutex> lock(s.mutex);
    s.free.store(true, std::memory_order_release);
    s.slotFree.notify_all();
  }

  // Producer p fills no more slots; the last one to finish wakes every waiting consumer.
  // Calling it twice counts once.
  void FinishProducer(int32_t p) {
    if (producerDone_[static_cast<size_t>(p)].exchange(true, std::memory_order_acq_rel)) return;
    if (doneCount_.fetch_add(1, std::memory_order_acq_rel) + 1 == producerCount_) WakeAll();
  }

  void WakeAll() override {
    for (auto& slot : slots_) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      slot->slotFree.notify_all();
      slot->slotFilled.notify_all();
    }
  }

  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  int32_t BatchSize() const { return batchSize_; }
  int32_t ProducerCount() const { return producerCount_; }
  int32_t ConsumerCount() const { return consumerCount_; }

 private:
  int32_t Next(int32_t position, int32_t step) const {
    const int32_t next = position + step;
    return next >= SlotCount() ? next - SlotCount() : next;
  }
  bool AllDone() const { return doneCount_.load(std::memory_order_acquire) == producerCount_; }
  bool Stopping() const { return state_ && state_->IsStopping(); }

  std::vector<std::unique_ptr<BatchSlot<Item>>> slots_;
  int32_t batchSize_;
  std::vector<int32_t> producerPos_;  // each written and read only by its own thread
  std::vector<int32_t> consumerPos_;
  int32_t producerCount_;
  int32_t consumerCount_;
  PipelineState* state_;
  std::unique_ptr<std::atomic<bool>[]> producerDone_;
  std::atomic<int32_t> doneCount_{0};
};
