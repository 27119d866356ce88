// A pool of page-locked blocks handed out and taken back by size: blocks are created on demand
// (at most maxBlocks + 1), each as large as the largest request so far, and a request that no free
// block fits replaces the smallest free block by a larger one. All misuse throws std::bad_alloc.
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

class ManagedPool {
 public:
  struct Block {
    uint8_t* pointer;
    uint64_t size;
  };

  uint8_t* Allocate(uint64_t n);
  // Throws for a pointer the pool does not own or that is already free.
  void Free(void* p);
  // Returns every block; throws and changes nothing while a block is handed out.
  void Release();

  // Set-up by the run driver, on its own thread before the pipeline starts.
  void Prepare(uint32_t maxBlockCount);

  bool ready = false;
  uint32_t maxBlocks = 0;
  uint64_t blockSize = 0;

  size_t BlockCount() const { return blocks_.size(); }
  size_t FreeCount() const { return freeList_.size(); }

 private:
  std::vector<Block>::iterator Find(const void* p);

  std::vector<Block> blocks_;   // sorted by pointer
  std::list<Block> freeList_;   // ascending size; of equal sizes the latest freed first
  std::mutex mutex_;
};
