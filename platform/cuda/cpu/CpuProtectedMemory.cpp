// Protected device memory (see CpuProtectedMemory.h).
#include "platform/cuda/cpu/CpuProtectedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace vexa::cpu {
namespace {

struct Protected {
  std::mutex mutex;
  std::map<void*, size_t> mappings;  // base -> mapped length
  // Live scopes that opened the mappings. Under the mutex, the mappings are accessible while this
  // is above zero and PROT_NONE once it returns to zero.
  unsigned int openers = 0;
  std::atomic<bool> mode{false};
  // Follows mappings.size(), so that ProtectedFree and DeviceAccess can skip the lock when there
  // is nothing protected.
  std::atomic<size_t> count{0};
};

Protected& P() {
  static Protected* p = new Protected();
  return *p;
}

// Rounds up to whole pages: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192. Returns 0 for
// size 0 and where the addition could overflow.
size_t PageRounded(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size > SIZE_MAX - page ? 0 : (size + page - 1) / page * page;
}

void ProtectAll(int protection) {
  for (const auto& [base, length] : P().mappings) mprotect(base, length, protection);
}

}  // namespace

bool ProtectedMode() { return P().mode.load(std::memory_order_relaxed); }
void SetProtectedMode(bool on) { P().mode.store(on); }

void* ProtectedAllocate(size_t size, int fill) {
  const size_t length = PageRounded(size);
  if (length == 0) return nullptr;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Fill while the pages are still writable; the next steps may close them.
  std::memset(p, fill, length);
  std::lock_guard<std::mutex> lock(P().mutex);
  // With a scope open the pages stay accessible, and the last scope to end closes them with the
  // rest.
  if (P().openers == 0) mprotect(p, length, PROT_NONE);
  P().mappings.emplace(p, length);
  P().count.fetch_add(1);
  return p;
}

bool ProtectedFree(void* p) {
  if (P().count.load() == 0) return false;
  std::lock_guard<std::mutex> lock(P().mutex);
  auto it = P().mappings.find(p);
  if (it == P().mappings.end()) return false;
  munmap(it->first, it->second);
  P().mappings.erase(it);
  P().count.fetch_sub(1);
  return true;
}

// opened_ keeps this decision for the destructor, so openers stays balanced even if allocations
// come or go during the scope.
DeviceAccess::DeviceAccess() : opened_(P().count.load(std::memory_order_relaxed) != 0) {
  if (!opened_) return;
  std::lock_guard<std::mutex> lock(P().mutex);
  if (P().openers++ == 0) ProtectAll(PROT_READ | PROT_WRITE);
}

DeviceAccess::~DeviceAccess() {
  if (!opened_) return;
  std::lock_guard<std::mutex> lock(P().mutex);
  if (--P().openers == 0) ProtectAll(PROT_NONE);
}

}  // namespace vexa::cpu
