#include "platform/cuda/cpu/CpuBulkMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/cuda/cpu/CpuWorkerPool.h"

namespace vexa::cpu {
namespace {

constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kKeptBytes = size_t{1} << 30;   // freed large blocks kept for reuse, at most
constexpr size_t kBulkChunk = kLargePage;         // bytes per worker-pool task: one large page each
constexpr size_t kBulkMinimum = size_t{8} << 20; // below this one thread is as fast

struct KeptBlock {
  void* base;
  size_t capacity;
};

struct Kept {
  std::mutex mutex;
  std::vector<KeptBlock> blocks;  // oldest first
  size_t bytes = 0;
  std::unordered_map<void*, size_t> live;  // large blocks in use -> capacity
};

Kept& K() {
  static Kept* k = new Kept();  // outlives every static destructor that may free memory
  return *k;
}

size_t Capacity(size_t size) { return (size + kLargePage - 1) / kLargePage * kLargePage; }

// Reserves an address range of `capacity` bytes starting on a large page; nullptr if none.
void* ReserveAligned(size_t capacity, int protection) {
  if (capacity > SIZE_MAX - kLargePage) return nullptr;
  // Over-allocated by one large page and trimmed.
  // Address space only (PROT_NONE) needs no commitment; memory to use is committed now, so
  // that running out shows as a failed allocation.
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (protection == PROT_NONE ? MAP_NORESERVE : 0);
  void* raw = mmap(nullptr, capacity + kLargePage, protection, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + capacity + kLargePage;
  if (end > aligned + capacity) munmap(reinterpret_cast<void*>(aligned + capacity), end - (aligned + capacity));
  return reinterpret_cast<void*>(aligned);
}

void* MapLarge(size_t capacity) {
  void* p = ReserveAligned(capacity, PROT_READ | PROT_WRITE);
  if (p) madvise(p, capacity, MADV_HUGEPAGE);
  return p;
}

// A kept block moved to a new large-page-aligned range of `capacity` bytes (more than it has):
// its resident pages come along, the rest is fresh. nullptr if that fails (the block stays kept).
void* Grow(const KeptBlock& block, size_t capacity) {
  void* target = ReserveAligned(capacity, PROT_NONE);
  if (!target) return nullptr;
  void* p = mremap(block.base, block.capacity, capacity, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (p == MAP_FAILED) {
    munmap(target, capacity);
    return nullptr;
  }
  madvise(p, capacity, MADV_HUGEPAGE);
  return p;
}

// A kept block for a request of `capacity` bytes, so that as few pages as possible are fresh:
// the front of the smallest block that holds it (the rest stays kept, so that one large block,
// such as the start-up's bandwidth test leaves, serves many smaller requests with its pages);
// else the largest smaller block, grown. nullptr (and *taken unchanged) when none serves.
void* TakeKept(size_t capacity, size_t* taken) {
  Kept& k = K();
  std::lock_guard<std::mutex> lock(k.mutex);
  const size_t none = k.blocks.size();
  size_t holds = none, smaller = none;
  for (size_t i = 0; i < k.blocks.size(); ++i) {
    const size_t c = k.blocks[i].capacity;
    if (c >= capacity) {
      if (holds == none || c < k.blocks[holds].capacity) holds = i;
    } else if (smaller == none || c > k.blocks[smaller].capacity) {
      smaller = i;
    }
  }
  if (holds != none) {
    KeptBlock& block = k.blocks[holds];
    void* p = block.base;
    *taken = capacity;
    k.bytes -= capacity;
    if (block.capacity > capacity) {
      // Both parts are whole large pages of one mapping: each can be unmapped or moved alone.
      block.base = static_cast<unsigned char*>(block.base) + capacity;
      block.capacity -= capacity;
    } else {
      k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(holds));
    }
    return p;
  }
  if (smaller == none) return nullptr;
  void* p = Grow(k.blocks[smaller], capacity);
  if (!p) return nullptr;
  *taken = capacity;
  k.bytes -= k.blocks[smaller].capacity;
  k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(smaller));
  return p;
}

struct BulkTask {
  unsigned char* dst;
  const unsigned char* src;  // nullptr: fill
  int value;
  size_t n;
};

void RunBulkChunks(void* context, uint64_t first, uint64_t last) {
  const BulkTask& t = *static_cast<const BulkTask*>(context);
  const size_t begin = first * kBulkChunk;
  const size_t end = last * kBulkChunk < t.n ? last * kBulkChunk : t.n;
  if (t.src)
    std::memcpy(t.dst + begin, t.src + begin, end - begin);
  else
    std::memset(t.dst + begin, t.value, end - begin);
}

void RunBulk(const BulkTask& task) {
  WorkerPool::Instance().Run((task.n + kBulkChunk - 1) / kBulkChunk, &RunBulkChunks, const_cast<BulkTask*>(&task));
}

}  // namespace

void* AllocateBlock(size_t size, size_t alignment) {
  if (size < kLargePage) return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  size_t capacity = Capacity(size);
  if (capacity < size) return nullptr;
  void* p = TakeKept(capacity, &capacity);
  if (!p) {
    p = MapLarge(capacity);
    if (!p) return nullptr;
  }
  Kept& k = K();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.live.emplace(p, capacity);
  return p;
}

void FreeBlock(void* p, size_t size) {
  if (!p) return;
  if (size < kLargePage) {
    std::free(p);
    return;
  }
  Kept& k = K();
  std::vector<KeptBlock> evicted;
  size_t capacity = 0;
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    auto it = k.live.find(p);
    if (it == k.live.end()) return;  // not ours (the callers' registries prevent this)
    capacity = it->second;
    k.live.erase(it);
    if (capacity <= kKeptBytes) {
      k.blocks.push_back(KeptBlock{p, capacity});
      k.bytes += capacity;
      p = nullptr;
    }
    while (k.bytes > kKeptBytes) {
      evicted.push_back(k.blocks.front());
      k.bytes -= k.blocks.front().capacity;
      k.blocks.erase(k.blocks.begin());
    }
  }
  if (p) munmap(p, capacity);
  for (const KeptBlock& b : evicted) munmap(b.base, b.capacity);
}

void BulkMove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  const uintptr_t a = reinterpret_cast<uintptr_t>(d), b = reinterpret_cast<uintptr_t>(s);
  const bool disjoint = a + n <= b || b + n <= a;
  if (n < kBulkMinimum || !disjoint) {
    std::memmove(dst, src, n);
    return;
  }
  RunBulk(BulkTask{d, s, 0, n});
}

void BulkSet(void* dst, int value, size_t n) {
  if (n < kBulkMinimum) {
    std::memset(dst, value, n);
    return;
  }
  RunBulk(BulkTask{static_cast<unsigned char*>(dst), nullptr, value, n});
}

}  // namespace vexa::cpu
