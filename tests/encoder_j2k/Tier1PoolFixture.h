// A Tier-1 pool with device and host buffers for tiles of up to `capacity` code-blocks each,
// laid out as the encoder's memory space lays them out; freed on destruction.
#pragma once

#include <cstring>
#include <vector>

#include "encoder_j2k/Tier1BuffersPool.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1test {

struct PoolFixture {
  Tier1BuffersPool pool;
  Tier1BuffersPool* devicePool = nullptr;
  std::vector<CodeblockJob> hostJobs;   // items x capacity
  std::vector<Codeblock> hostTable;     // items x capacity
  std::vector<int32_t> lblocks;
  std::vector<void*> allocations;

  // One item per grid entry (a null grid entry: the first grid); all items get `capacity`.
  PoolFixture(TileGrid* grid, int capacity, int cbw, int cbh, int bound, int mqSize, int items = 1)
      : hostJobs(static_cast<size_t>(capacity) * items),
        hostTable(static_cast<size_t>(capacity) * items),
        lblocks(static_cast<size_t>(capacity) * items, 3) {
    std::memset(&pool, 0, sizeof(pool));
    pool.itemCount = items;
    pool.itemCapacity = kTier1PoolItems;
    pool.bitplaneBound = bound;
    const size_t n = static_cast<size_t>(capacity);
    for (int i = 0; i < items; ++i) {
      pool.grids[i] = grid;
      pool.codeblockCapacity[i] = capacity;
      pool.hostJobs[i] = hostJobs.data() + n * i;
      pool.hostCodeblocks[i] = hostTable.data() + n * i;
      pool.codeblockInts[i] = lblocks.data() + n * i;
      pool.jobs[i] = Device<CodeblockJob>(n);
      pool.codeblocks[i] = Device<Codeblock>(n);
      pool.truncations[i] = Device<CodeblockTruncations>(n);
      pool.contexts[i] = Device<uint8_t>(n * (bound + 1) * (cbw * cbh + 16));
      pool.decisionCounts[i] = Device<int32_t>(3 * bound * n);
      pool.distortions[i] = Device<float>(3 * bound * n);
      pool.mqBuffers[i] = Device<uint8_t>(n * mqSize);
      pool.mqBufferSize[i] = mqSize;
      pool.largestSlope[i] = Device<float>(1);
    }
    devicePool = Device<Tier1BuffersPool>(1);
  }
  ~PoolFixture() {
    for (void* p : allocations) cudaFree(p);
  }
  PoolFixture(const PoolFixture&) = delete;
  PoolFixture& operator=(const PoolFixture&) = delete;

  template <class T>
  T* Device(size_t count) {
    void* p = nullptr;
    cudaMalloc(&p, count * sizeof(T) + 16);
    allocations.push_back(p);
    return static_cast<T*>(p);
  }
};

}  // namespace tier1test
