// Protected device memory (test aid, see CpuTestAids.h): device allocations in their own
// mappings that only the stand-in's own device work (kernels, copies, memsets) can touch, so
// that host code reading or writing device memory crashes as it would with a GPU. Internal header.
#pragma once

#include <cstddef>

namespace vexa::cpu {

bool ProtectedMode();
void SetProtectedMode(bool on);
// A fresh protected allocation of `size` bytes filled with `fill` (nullptr when out of memory).
void* ProtectedAllocate(size_t size, int fill);
// Unmaps p if it is a protected allocation; false otherwise.
bool ProtectedFree(void* p);

// Opens every protected allocation for the lifetime of the object (nested and concurrent
// scopes share one opening). Costs one atomic load when no protected allocation exists.
class DeviceAccess {
 public:
  DeviceAccess();
  ~DeviceAccess();
  DeviceAccess(const DeviceAccess&) = delete;
  DeviceAccess& operator=(const DeviceAccess&) = delete;

 private:
  bool opened_;
};

}  // namespace vexa::cpu
