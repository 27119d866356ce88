// Setters of the test aids (see CpuTestAids.h).
#include "platform/cuda/cpu/CpuTestAids.h"

#include "platform/cuda/cpu/CpuKernelChecks.h"
#include "platform/cuda/cpu/CpuProtectedMemory.h"
#include "platform/cuda/cpu/CpuState.h"
#include "platform/cuda/cpu/CpuStreams.h"

namespace vexa::cpu::test {

// Deferred mode goes off first because that waits for all queued work, which therefore finishes
// before the other settings change.
void Reset() {
  Settings& s = GetSettings();
  SetDeferredStreams(false);
  // Affects new allocations only; existing ones stay protected, and ProtectedFree finds them by
  // address whatever the mode.
  SetProtectedMode(false);
  s.laneOrder.store(static_cast<int>(LaneOrder::Forward));
  s.laneSeed.store(0);
  // The default itself survives a reset, so a program that turned poisoning on by default keeps
  // it.
  s.poison.store(s.poisonByDefault.load());
  s.poisonPattern.store(0xA5);
  s.syncAfterLaunch.store(false);
  s.deviceCount.store(1);
  s.oldDriver.store(false);
  s.ccMajor.store(7);
  s.ccMinor.store(5);
  s.capacity.store(size_t{8} << 30);
  s.nvmlAbsent.store(false);
  // A count of 0 makes Hit() return false, which drops a failure that was armed but not reached.
  s.mallocFault.Arm(0, cudaSuccess);
  s.hostAllocFault.Arm(0, cudaSuccess);
  s.copyFault.Arm(0, cudaSuccess);
  s.launchFault.Arm(0, cudaSuccess);
  SetStickyError(cudaSuccess);  // as a device reset, with the caller's last error
  (void)cudaGetLastError();
}

// The seed is stored before the order, so a thread that sees the new order and then loads the seed
// does not get the previous one.
void SetLaneOrder(LaneOrder order, uint64_t seed) {
  GetSettings().laneSeed.store(seed);
  GetSettings().laneOrder.store(static_cast<int>(order));
}
LaneOrder GetLaneOrder() { return static_cast<LaneOrder>(GetSettings().laneOrder.load()); }

void SetPoisonDeviceMemory(bool on, uint8_t pattern) {
  GetSettings().poisonPattern.store(pattern);
  GetSettings().poison.store(on);
}

// Takes effect at once as well as at later resets; the pattern is left as it is.
void SetPoisonDeviceMemoryByDefault(bool on) {
  GetSettings().poisonByDefault.store(on);
  GetSettings().poison.store(on);
}

void SetProtectedDeviceMemory(bool on) { ::vexa::cpu::SetProtectedMode(on); }

void SetDeferredStreams(bool on) { ::vexa::cpu::SetDeferredMode(on); }
bool DeferredStreams() { return ::vexa::cpu::DeferredMode(); }
void SetSyncAfterLaunch(bool on) { GetSettings().syncAfterLaunch.store(on); }

void SetDeviceCount(int count) { GetSettings().deviceCount.store(count); }
void SetOldDriver(bool on) { GetSettings().oldDriver.store(on); }
void SetComputeCapability(int major, int minor) {
  GetSettings().ccMajor.store(major);
  GetSettings().ccMinor.store(minor);
}
void SetDeviceCapacity(size_t bytes) { GetSettings().capacity.store(bytes); }

// With n = 3, two calls to Hit() count 3 down to 1 and return false, the third reaches 0 and
// delivers the error, and later ones pass. A negative n disarms like 0.
void FailNthMalloc(int n, cudaError_t error) { GetSettings().mallocFault.Arm(n, error); }
void FailNthHostAlloc(int n, cudaError_t error) { GetSettings().hostAllocFault.Arm(n, error); }
void FailNthCopy(int n, cudaError_t error) { GetSettings().copyFault.Arm(n, error); }
void FailNthLaunch(int n, cudaError_t error) { GetSettings().launchFault.Arm(n, error); }

void SetNvmlAbsent(bool on) { GetSettings().nvmlAbsent.store(on); }
bool NvmlAbsent() { return GetSettings().nvmlAbsent.load(); }

}  // namespace vexa::cpu::test
