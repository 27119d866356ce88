// What every thread of one multithreaded run shares besides the rings: the stop flag, the first
// failure and the count of items that were skipped. Stopping wakes every thread that waits in a
// ring of the run, so no thread can sleep through the end of the run.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "core/vexaStatus.h"

// A ring's side of stopping: wake every waiter so that it tests the flag again.
class RingWakeup {
 public:
  virtual ~RingWakeup() = default;
  virtual void WakeAll() = 0;
};

class PipelineState {
 public:
  bool IsStopping() const { return stop_.load(std::memory_order_acquire); }
  // Sets the flag (only ever from false to true), then wakes the waiters of every ring.
  void Stop();
  // Keeps the first failing status and stops the run. VEXA_OK is ignored.
  void Fail(vexaStatus_t status);
  vexaStatus_t FirstFailure() const { return failure_.load(std::memory_order_acquire); }

  // An item that could not be processed (unreadable, refused, not decoded); the run goes on. The
  // status of the first one is kept for the run's result.
  void CountSkipped(vexaStatus_t why = VEXA_IO_ERROR);
  int32_t Skipped() const { return skipped_.load(std::memory_order_relaxed); }
  vexaStatus_t FirstSkip() const { return skip_.load(std::memory_order_acquire); }

  // Rings register for the run's lifetime; both calls are safe against a concurrent Stop.
  void Register(RingWakeup* ring);
  void Unregister(RingWakeup* ring);

 private:
  std::atomic<bool> stop_{false};
  std::atomic<vexaStatus_t> failure_{VEXA_OK};
  std::atomic<int32_t> skipped_{0};
  std::atomic<vexaStatus_t> skip_{VEXA_OK};
  std::mutex mutex_;
  std::vector<RingWakeup*> rings_;
};
