/*
 * Hands out page-locked blocks under a lock, remembers each one and frees them together.
 */
#include "demo/CollectionPool.h"

#include "demo/VexaAllocator.h"

uint8_t* CollectionPool::Add(uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t* block = VexaAllocator().Allocate(size);
  blocks_.push_back(block);
  return block;
}

// Takes no lock, so no thread may still be in Add.
void CollectionPool::Release() {
  VexaAllocator pinned;
  for (uint8_t* b : blocks_) pinned.Free(b);
  blocks_.clear();
}
