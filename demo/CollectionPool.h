// Page-locked blocks that are never freed one by one: the one-file mode keeps its preloaded
// copies for the whole run and returns them all at its end.
#pragma once
#include <cstdint>
#include <list>
#include <mutex>

class CollectionPool {
 public:
  uint8_t* Add(uint64_t size);
  // Returns every block to the system; the pool can be used again afterwards.
  void Release();
  bool Empty() const { return blocks_.empty(); }

 private:
  std::list<uint8_t*> blocks_;
  std::mutex mutex_;
};
