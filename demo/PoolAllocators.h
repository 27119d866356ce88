// Allocators over the process-wide pools, one pool per template number N. The run drivers grow
// the pool lists and set pools up on the main thread before any pipeline thread starts.
#pragma once
#include <deque>
#include <new>

#include "demo/BaseAllocator.h"
#include "demo/CollectionPool.h"
#include "demo/ManagedConstPool.h"
#include "demo/ManagedPool.h"

// Deques, so that growing a list never moves a pool (and its mutex) that is in use.
std::deque<CollectionPool>& CollectionPools();
std::deque<ManagedPool>& ManagedPools();
std::deque<ManagedConstPool>& ManagedConstPools();

// Grows a pool list to at least n + 1 pools.
template <class Pool>
Pool& PoolAt(std::deque<Pool>& pools, size_t n) {
  while (pools.size() <= n) pools.emplace_back();
  return pools[n];
}

template <int N>
class CollectionVexaAllocator : public BaseAllocator {
 public:
  uint8_t* Allocate(uint64_t size) override {
    if (CollectionPools().size() <= N) throw std::bad_alloc();
    return CollectionPools()[N].Add(size);
  }
  void Free(void*) override {}  // returned with the whole pool
};

template <int N>
class ManagedVexaAllocator : public BaseAllocator {
 public:
  uint8_t* Allocate(uint64_t size) override {
    if (ManagedPools().size() <= N || !ManagedPools()[N].ready) throw std::bad_alloc();
    return ManagedPools()[N].Allocate(size);
  }
  void Free(void* p) override {
    if (ManagedPools().size() <= N) throw std::bad_alloc();
    ManagedPools()[N].Free(p);
  }
};

template <int N>
class ManagedConstVexaAllocator : public BaseAllocator {
 public:
  uint8_t* Allocate(uint64_t size) override {
    if (ManagedConstPools().size() <= N || !ManagedConstPools()[N].ready) throw std::bad_alloc();
    return ManagedConstPools()[N].Allocate(size);
  }
  void Free(void* p) override {
    if (ManagedConstPools().size() <= N) throw std::bad_alloc();
    ManagedConstPools()[N].Free(p);
  }
};
