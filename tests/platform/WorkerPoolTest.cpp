// The stand-in's worker pool: every block of a launch runs exactly once, however the claims
// are cut and however many threads launch at once, and a long launch is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuWorkerPool.h"

namespace {

using vexa::cpu::WorkerPool;

struct Counts {
  std::unique_ptr<std::atomic<int>[]> runs;
  uint64_t blocks;
  explicit Counts(uint64_t n) : runs(new std::atomic<int>[n]), blocks(n) {
    for (uint64_t i = 0; i < n; ++i) runs[i] = 0;
  }
};

// Counts each block; every 61st block also busy-waits 200 us, so that launches outlast the
// launching thread's first blocks and are handed over with claims of every size.
void CountBlocks(void* context, uint64_t first, uint64_t last) {
  auto& counts = *static_cast<Counts*>(context);
  for (uint64_t b = first; b < last; ++b) {
    if (b >= counts.blocks) return;  // a claim past the end shows as a missing count elsewhere
    counts.runs[b].fetch_add(1, std::memory_order_relaxed);
    if (b % 61 == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  }
}

TEST(WorkerPool, EveryBlockRunsOnce) {
  const uint64_t sizes[] = {1, 2, 15, 16, 17, 121, 1000, 4099, 100000};
  for (int launchers : {1, 4}) {
    for (uint64_t n : sizes) {
      std::vector<std::unique_ptr<Counts>> counts;
      for (int t = 0; t < launchers; ++t) counts.push_back(std::make_unique<Counts>(n));
      std::vector<std::thread> threads;
      for (int t = 0; t < launchers; ++t) {
        threads.emplace_back([&, t] { WorkerPool::Instance().Run(n, &CountBlocks, counts[t].get()); });
      }
      for (auto& th : threads) th.join();
      for (int t = 0; t < launchers; ++t) {
        for (uint64_t b = 0; b < n; ++b) {
          ASSERT_EQ(counts[t]->runs[b].load(), 1) << n << " blocks, launcher " << t << " of " << launchers
                                                  << ", block " << b;
        }
      }
    }
  }
}

// A launch of ~100 ms on one thread is far above any hand-off cost: other threads take part.
TEST(WorkerPool, LongLaunchesAreShared) {
  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> threads;
  } seen;
  WorkerPool::Instance().Run(
      64,
      [](void* context, uint64_t first, uint64_t last) {
        auto& s = *static_cast<Seen*>(context);
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          s.threads.insert(std::this_thread::get_id());
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1500) * (last - first);
        while (std::chrono::steady_clock::now() < until) {
        }
      },
      &seen);
  if (WorkerPool::Instance().Workers() > 1) {
    EXPECT_GT(seen.threads.size(), 1u);
  }
}

}  // namespace
#endif
