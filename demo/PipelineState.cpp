/*
 * Keeps the run's flag, statuses and skip count in atomics, while a mutex guards the list of rings
 * to wake.
 */
#include "demo/PipelineState.h"

#include <algorithm>

void PipelineState::Stop() {
  stop_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  // Called with mutex_ held, so WakeAll must not call Stop, Register or Unregister.
  for (RingWakeup* ring : rings_) ring->WakeAll();
}

void PipelineState::Fail(vexaStatus_t status) {
  if (status == VEXA_OK) return;
  vexaStatus_t expected = VEXA_OK;
  // Succeeds only while VEXA_OK is stored, so later failures leave the first in place.
  failure_.compare_exchange_strong(expected, status, std::memory_order_acq_rel);
  Stop();
}

void PipelineState::CountSkipped(vexaStatus_t why) {
  skipped_.fetch_add(1, std::memory_order_relaxed);
  vexaStatus_t expected = VEXA_OK;
  skip_.compare_exchange_strong(expected, why == VEXA_OK ? VEXA_IO_ERROR : why, std::memory_order_acq_rel);
}

void PipelineState::Register(RingWakeup* ring) {
  std::lock_guard<std::mutex> lock(mutex_);
  rings_.push_back(ring);
}

// Once this returns, no Stop is still using the ring.
void PipelineState::Unregister(RingWakeup* ring) {
  std::lock_guard<std::mutex> lock(mutex_);
  rings_.erase(std::remove(rings_.begin(), rings_.end(), ring), rings_.end());
}
