/*
 * Counts arrivals under one mutex and releases the waiters by advancing a cycle number, whether
 * the last missing party arrives or withdraws.
 */
#include "demo/ThreadBarrier.h"

void ThreadBarrier::OpenIfComplete() {
  if (arrived_ < threshold_) return;
  arrived_ = 0;
  ++cycle_;
  condition_.notify_all();
}

void ThreadBarrier::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t cycle = cycle_;
  ++arrived_;
  OpenIfComplete();
  // Comparing cycle numbers handles spurious wakeups, and a waiter that wakes late still sees that
  // its own cycle is over.
  condition_.wait(lock, [&] { return cycle_ != cycle; });
}

void ThreadBarrier::Withdraw() {
  std::lock_guard<std::mutex> lock(mutex_);
  --threshold_;
  OpenIfComplete();
}
