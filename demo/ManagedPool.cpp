/*
 * Serves requests from a free list before taking new page-locked memory. Every block has a record
 * in blocks_, and a free one has a copy in freeList_, so a block is handed out when only blocks_
 * lists it. Both orders matter: Find needs blocks_ sorted by pointer, and Allocate needs freeList_
 * sorted by size.
 */
#include "demo/ManagedPool.h"

#include <algorithm>
#include <new>

#include "demo/VexaAllocator.h"

namespace {
bool ByPointer(const ManagedPool::Block& a, const ManagedPool::Block& b) { return a.pointer < b.pointer; }
}  // namespace

std::vector<ManagedPool::Block>::iterator ManagedPool::Find(const void* p) {
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), Block{static_cast<uint8_t*>(const_cast<void*>(p)), 0},
                             ByPointer);
  return it != blocks_.end() && it->pointer == p ? it : blocks_.end();
}

void ManagedPool::Prepare(uint32_t maxBlockCount) {
  maxBlocks = maxBlockCount;
  // Room for the full maxBlocks + 1 records, so adding one in Allocate does not reallocate.
  blocks_.reserve(maxBlockCount + 1u);
  ready = true;
}

uint8_t* ManagedPool::Allocate(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n > blockSize) blockSize = n;
  VexaAllocator pinned;
  if (freeList_.empty()) {
    if (blocks_.size() > maxBlocks) throw std::bad_alloc();
    uint8_t* block = pinned.Allocate(blockSize);
    blocks_.push_back({block, blockSize});
    std::sort(blocks_.begin(), blocks_.end(), ByPointer);
    return block;
  }
  // Ascending sizes make the first fit the tightest: with 100, 200 and 400 free, a request for 150
  // takes 200.
  for (auto it = freeList_.begin(); it != freeList_.end(); ++it) {
    if (it->size >= n) {
      uint8_t* block = it->pointer;
      freeList_.erase(it);
      return block;
    }
  }
  // No free block is large enough: grow the smallest. The new block is taken before the old one
  // is returned, so a failed allocation leaves the pool as it was.
  Block smallest = freeList_.front();
  uint8_t* grown = pinned.Allocate(blockSize);
  freeList_.pop_front();
  // Looked up while blocks_ is still ordered by the old pointer; the record is then rewritten, so
  // the number of blocks stays the same.
  auto record = Find(smallest.pointer);
  pinned.Free(smallest.pointer);
  record->pointer = grown;
  record->size = blockSize;
  // The new address may belong elsewhere in the order that Find's binary search relies on.
  std::sort(blocks_.begin(), blocks_.end(), ByPointer);
  return grown;
}

void ManagedPool::Free(void* p) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto record = Find(p);
  if (record == blocks_.end()) throw std::bad_alloc();
  for (const Block& b : freeList_)
    if (b.pointer == p) throw std::bad_alloc();
  auto at = std::find_if(freeList_.begin(), freeList_.end(), [&](const Block& b) { return b.size >= record->size; });
  freeList_.insert(at, *record);
}

void ManagedPool::Release() {
  if (blocks_.size() != freeList_.size()) throw std::bad_alloc();
  VexaAllocator pinned;
  for (const Block& b : blocks_) pinned.Free(b.pointer);
  freeList_.clear();
  blocks_.clear();
  ready = false;
}
