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
constexpr size_t kBulkChunk = size_t{1} << 20;   // bytes per worker-pool task of a bulk copy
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

// The smallest kept block of at least `capacity` bytes; nullptr if none. (A larger block wastes
// address space only: its pages are resident already.)
void* TakeKept(size_t capacity, size_t* taken) {
  Kept& k = K();
  std::lock_guard<std::mutex> lock(k.mutex);
  size_t best = k.blocks.size();
  for (size_t i = 0; i < k.blocks.size(); ++i) {
    const size_t c = k.blocks[i].capacity;
    if (c >= capacity && (best == k.blocks.size() || c < k.blocks[best].capacity)) best = i;
  }
  if (best == k.blocks.size()) return nullptr;
  void* p = k.blocks[best].base;
  *taken = k.blocks[best].capacity;
  k.bytes -= k.blocks[best].capacity;
  k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(best));
  return p;
}

void* MapLarge(size_t capacity) {
  if (capacity > SIZE_MAX - kLargePage) return nullptr;
  // Over-allocated by one large page and trimmed, so that the block starts on a large page.
  void* raw = mmap(nullptr, capacity + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + capacity + kLargePage;
  if (end > aligned + capacity) munmap(reinterpret_cast<void*>(aligned + capacity), end - (aligned + capacity));
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, capacity, MADV_HUGEPAGE);
  return p;
}

// Faults the pages of a fresh large block in, one large page per task: the kernel clears each
// page it hands out, and a program that fills a page-locked block from one thread would
// otherwise wait for all of that clearing in turn.
void FaultIn(void* context, uint64_t first, uint64_t last) {
  auto* base = static_cast<volatile unsigned char*>(context);
  for (size_t at = first * kLargePage; at < last * kLargePage; at += 4096) base[at] = 0;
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

void* AllocateBlock(size_t size, size_t alignment, bool resident) {
  if (size < kLargePage) return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  size_t capacity = Capacity(size);
  if (capacity < size) return nullptr;
  void* p = TakeKept(capacity, &capacity);
  if (!p) {
    p = MapLarge(capacity);
    if (!p) return nullptr;
    if (resident) WorkerPool::Instance().Run(capacity / kLargePage, &FaultIn, p);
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
