/*
 * Takes all page-locked blocks up front in Init and afterwards only moves pointers through a
 * queue. blocks_ records what the pool owns and freeQueue_ what is free, so equal sizes mean that
 * everything has come back, which Release requires.
 */
#include "demo/ManagedConstPool.h"

#include <algorithm>
#include <new>

#include "demo/VexaAllocator.h"

void ManagedConstPool::Init(uint32_t newCount, uint64_t size) {
  // With unchanged figures nothing happens, so blocks already handed out stay valid.
  if (ready && newCount == count && size == blockSize) return;
  if (ready) Release();
  VexaAllocator pinned;
  std::vector<uint8_t*> blocks;
  blocks.reserve(newCount);
  // Blocks gather in a local list first: when one allocation throws, those already taken go back
  // and blocks_ never refers to them.
  try {
    for (uint32_t i = 0; i < newCount; ++i) blocks.push_back(pinned.Allocate(size));
  } catch (...) {
    for (uint8_t* b : blocks) pinned.Free(b);
    throw;
  }
  blocks_ = std::move(blocks);
  freeQueue_.assign(blocks_.begin(), blocks_.end());
  count = newCount;
  blockSize = size;
  ready = true;
}

uint8_t* ManagedConstPool::Allocate(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n > blockSize || freeQueue_.empty()) throw std::bad_alloc();
  uint8_t* block = freeQueue_.front();
  freeQueue_.pop_front();
  return block;
}

void ManagedConstPool::Free(void* p) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* block = static_cast<uint8_t*>(p);
  if (std::find(blocks_.begin(), blocks_.end(), block) == blocks_.end() ||
      std::find(freeQueue_.begin(), freeQueue_.end(), block) != freeQueue_.end())
    throw std::bad_alloc();
  freeQueue_.push_back(block);
}

void ManagedConstPool::Release() {
  if (freeQueue_.size() != blocks_.size()) throw std::bad_alloc();
  VexaAllocator pinned;
  for (uint8_t* b : blocks_) pinned.Free(b);
  freeQueue_.clear();
  blocks_.clear();
  ready = false;
}
