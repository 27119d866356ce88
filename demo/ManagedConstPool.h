// A fixed set of equal page-locked blocks, reused first-in-first-out. There is no waiting: a
// request when none is free, or larger than the blocks, throws std::bad_alloc.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class ManagedConstPool {
 public:
  // Re-initialising a ready pool with other figures releases it first.
  void Init(uint32_t count, uint64_t size);
  uint8_t* Allocate(uint64_t n);
  // Throws for a pointer the pool does not own or that is already free.
  void Free(void* p);
  // Throws and changes nothing while a block is handed out.
  void Release();

  bool ready = false;
  uint32_t count = 0;
  uint64_t blockSize = 0;

  size_t FreeCount() const { return freeQueue_.size(); }

 private:
  std::vector<uint8_t*> blocks_;
  std::deque<uint8_t*> freeQueue_;
  std::mutex mutex_;
};
