// The start barrier of a run: the main thread goes on only when every processor thread has set up
// its codec (or failed to). A party that will never arrive (its thread did not start) withdraws,
// so nobody waits for it. Reusable for further cycles.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ThreadBarrier {
 public:
  explicit ThreadBarrier(int32_t threshold) : threshold_(threshold) {}
  void Wait();
  void Withdraw();

 private:
  void OpenIfComplete();  // under the mutex

  std::mutex mutex_;
  std::condition_variable condition_;
  int32_t arrived_ = 0;
  int32_t threshold_;
  uint64_t cycle_ = 0;
};
