// Launch bounds, kernel-argument addresses and the sticky fault state (see CpuKernelChecks.h).
#include "platform/cuda/cpu/CpuKernelChecks.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/cuda/cpu/CpuKernel.h"

namespace vexa::cpu {
namespace {

// Keeps two pieces of process-wide state that decide whether a kernel may run: a table of thread
// limits keyed by kernel address, and one sticky error code. SubmitLaunch consults the table
// before it queues a launch. The argument check comes later, when the queued launch runs, and sets
// the sticky error on a bad pointer. From then on RunLaunch skips kernels until the error is
// cleared.
struct BoundsRegistry {
  std::shared_mutex mutex;
  std::unordered_map<const void*, unsigned int> bounds;
  std::atomic<bool> any{false};  // launches skip the lookup until a kernel records a bound
};

BoundsRegistry& Bounds() {
  static BoundsRegistry* r = new BoundsRegistry();
  return *r;
}

std::atomic<int> gSticky{cudaSuccess};

}  // namespace

bool RecordLaunchBounds(const void* kernel, unsigned int maxThreadsPerBlock) {
  BoundsRegistry& r = Bounds();
  std::unique_lock<std::shared_mutex> lock(r.mutex);
  r.bounds[kernel] = maxThreadsPerBlock;
  r.any.store(true, std::memory_order_release);
  return true;
}

cudaError_t CheckLaunchBounds(const LaunchState& launch) {
  BoundsRegistry& r = Bounds();
  if (!r.any.load(std::memory_order_acquire)) return cudaSuccess;
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  auto it = r.bounds.find(launch.kernel);
  if (it == r.bounds.end()) return cudaSuccess;
  const uint64_t threads = uint64_t{launch.block.x} * launch.block.y * launch.block.z;
  // The bound is inclusive: with 128 recorded, a 16 x 8 x 1 block (128 threads) passes and 16 x 8
  // x 2 (256) is refused.
  return threads > it->second ? cudaErrorLaunchOutOfResources : cudaSuccess;
}

bool KernelArgumentsAddressable(const LaunchState& launch) {
  if (launch.pointerCount == 0) return true;
  const void* addresses[LaunchState::kMaxPointers];
  for (unsigned int i = 0; i < launch.pointerCount; ++i)
    addresses[i] = const_cast<const void*>(launch.pointers[i].address);
  // Null pointers pass. The result indexes both addresses and launch.pointers, which the loop
  // above filled in the same order.
  const int bad = FirstNotDeviceAddressable(addresses, static_cast<int>(launch.pointerCount));
  if (bad < 0) return true;
  const LaunchState::PointerArgument& p = launch.pointers[bad];
  char field[48] = "";
  if (p.field >= 0) std::snprintf(field, sizeof(field), ", pointer field %d of the record", p.field);
  std::fprintf(stderr,
               "vexa CPU stand-in: kernel %s, argument %u%s: %p is not device memory; the kernel faults "
               "(cudaErrorIllegalAddress)\n",
               launch.name, p.argument, field, addresses[bad]);
  SetStickyError(cudaErrorIllegalAddress);
  return false;
}

cudaError_t StickyError() { return static_cast<cudaError_t>(gSticky.load(std::memory_order_relaxed)); }

void SetStickyError(cudaError_t error) {
  int none = cudaSuccess;
  // The exchange succeeds only while no error is held, so passing cudaSuccess changes nothing here
  // and the store below does the clearing.
  gSticky.compare_exchange_strong(none, error);  // the first fault stays
  if (error == cudaSuccess) gSticky.store(cudaSuccess);
}

}  // namespace vexa::cpu
