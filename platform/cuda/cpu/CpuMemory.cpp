// Device and page-locked memory: registered allocations, range-checked copies and memsets.
//
// Device memory is host memory (256-byte aligned, sizes rounded up to 256 but exact under
// AddressSanitizer; large blocks on large pages, CpuBulkMemory.h) kept in an ordered
// registry so that every device-side range of a copy or memset can be checked to lie inside one
// live allocation, and so that a capacity cap can make cudaMalloc fail as a full GPU would.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/cuda/cpu/CpuBulkMemory.h"
#include "platform/cuda/cpu/CpuDevice.h"
#include "platform/cuda/cpu/CpuKernelChecks.h"
#include "platform/cuda/cpu/CpuProtectedMemory.h"
#include "platform/cuda/cpu/CpuState.h"
#include "platform/cuda/cpu/CpuStreams.h"

namespace vexa::cpu {
namespace {

constexpr size_t kDeviceAlignment = 256;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer allocations have their exact size, so that a kernel or copy that
// reads past the requested size is caught even inside the 256-byte granule a GPU would round to.
constexpr bool kExactSizes = true;
#else
constexpr bool kExactSizes = false;
#endif
constexpr size_t kHostAlignment = 4096;

struct Registry {
  std::mutex mutex;
  std::map<uintptr_t, size_t> device;  // base -> usable size (rounded, or exact under the sanitizer)
  std::unordered_map<void*, size_t> host;
  size_t deviceBytes = 0;
};

Registry& R() {
  static Registry* r = new Registry();  // outlives every static destructor that may free memory
  return *r;
}

bool RoundUp(size_t size, size_t alignment, size_t* out) {
  if (size > SIZE_MAX - (alignment - 1)) return false;
  *out = (size + alignment - 1) / alignment * alignment;
  return true;
}

// True when [p, p + n) lies inside one live device allocation.
bool InDevice(const void* p, size_t n) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  std::lock_guard<std::mutex> lock(R().mutex);
  auto it = R().device.upper_bound(a);
  if (it == R().device.begin()) return false;
  --it;
  uintptr_t offset = a - it->first;
  return offset < it->second && n <= it->second - offset;
}

bool IsDevicePointer(const void* p) { return InDevice(p, 1); }

// True when p lies in [base, base + size] of an allocation of `map` (ordered by base).
template <class Map>
bool InOrAtEnd(const Map& map, uintptr_t a) {
  auto it = map.upper_bound(a);
  if (it == map.begin()) return false;
  --it;
  return a - it->first <= it->second;
}

// Checks one side of a transfer of `n` bytes; `device` says whether the kind names it device memory.
cudaError_t CheckSide(const void* p, size_t n, bool device) {
  if (!p) return cudaErrorInvalidValue;
  if (device && !InDevice(p, n)) return cudaErrorInvalidValue;
  return cudaSuccess;
}

cudaError_t CheckKind(cudaMemcpyKind kind, const void* dst, size_t dstExtent, const void* src, size_t srcExtent) {
  bool dstDevice = false, srcDevice = false;
  switch (kind) {
    case cudaMemcpyHostToHost: break;
    case cudaMemcpyHostToDevice: dstDevice = true; break;
    case cudaMemcpyDeviceToHost: srcDevice = true; break;
    case cudaMemcpyDeviceToDevice: dstDevice = srcDevice = true; break;
    case cudaMemcpyDefault:
      dstDevice = dst && IsDevicePointer(dst);
      srcDevice = src && IsDevicePointer(src);
      break;
    default: return cudaErrorInvalidMemcpyDirection;
  }
  if (cudaError_t e = CheckSide(dst, dstExtent, dstDevice)) return e;
  return CheckSide(src, srcExtent, srcDevice);
}

// Bytes spanned by `height` rows of `width` bytes `pitch` apart; false on overflow.
bool Extent2D(size_t pitch, size_t width, size_t height, size_t* out) {
  if (height == 0 || width == 0) {
    *out = 0;
    return true;
  }
  if (height - 1 > (SIZE_MAX - width) / (pitch ? pitch : 1)) return false;
  *out = (height - 1) * pitch + width;
  return true;
}

cudaError_t Copy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                   cudaMemcpyKind kind, cudaStream_t stream, bool async) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (width > dpitch || width > spitch) return Fail(cudaErrorInvalidPitchValue);
  if (async) {
    if (cudaError_t e = ValidateStream(stream)) return Fail(e);
  }
  if (width == 0 || height == 0) return cudaSuccess;
  size_t dstExtent = 0, srcExtent = 0;
  if (!Extent2D(dpitch, width, height, &dstExtent) || !Extent2D(spitch, width, height, &srcExtent))
    return Fail(cudaErrorInvalidValue);
  if (cudaError_t e = CheckKind(kind, dst, dstExtent, src, srcExtent)) return Fail(e);
  cudaError_t fault;
  if (GetSettings().copyFault.Hit(&fault)) return Fail(fault);
  auto work = [=] {
    DeviceAccess access;
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (dpitch == width && spitch == width) {
      BulkMove(d, s, width * height);
      return;
    }
    for (size_t row = 0; row < height; ++row) std::memmove(d + row * dpitch, s + row * spitch, width);
  };
  if (!async) {
    SynchroniseDevice();
    work();
    return cudaSuccess;
  }
  return Check(SubmitToStream(stream, work));
}

cudaError_t Set(void* devPtr, int value, size_t count, cudaStream_t stream, bool async) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (async) {
    if (cudaError_t e = ValidateStream(stream)) return Fail(e);
  }
  if (count == 0) return cudaSuccess;
  if (!devPtr || !InDevice(devPtr, count)) return Fail(cudaErrorInvalidValue);
  auto work = [=] {
    DeviceAccess access;
    BulkSet(devPtr, value & 0xFF, count);
  };
  if (!async) {
    SynchroniseDevice();
    work();
    return cudaSuccess;
  }
  return Check(SubmitToStream(stream, work));
}

}  // namespace

int FirstNotDeviceAddressable(const void* const* pointers, int count) {
  std::lock_guard<std::mutex> lock(R().mutex);
  for (int i = 0; i < count; ++i) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(pointers[i]);
    if (a == 0 || InOrAtEnd(R().device, a)) continue;
    bool pinned = false;
    for (const auto& [base, size] : R().host) {  // page-locked memory is mapped for the device
      const uintptr_t b = reinterpret_cast<uintptr_t>(base);
      if (a >= b && a - b <= size) pinned = true;
    }
    if (!pinned) return i;
  }
  return -1;
}

size_t DeviceAllocatedBytes() {
  std::lock_guard<std::mutex> lock(R().mutex);
  return R().deviceBytes;
}

cudaError_t CopySymbol(void* dst, const void* src, size_t count, size_t offset, size_t symbolSize, bool toSymbol,
                       cudaStream_t stream, bool async) {
  if (offset > symbolSize || count > symbolSize - offset) return Fail(cudaErrorInvalidValue);
  if (count == 0) return cudaSuccess;
  if (!dst || !src) return Fail(cudaErrorInvalidValue);
  unsigned char* d = static_cast<unsigned char*>(dst) + (toSymbol ? offset : 0);
  const unsigned char* s = static_cast<const unsigned char*>(src) + (toSymbol ? 0 : offset);
  if (!async) {
    SynchroniseDevice();
    std::memcpy(d, s, count);
    return cudaSuccess;
  }
  return Check(SubmitToStream(stream, [=] { std::memcpy(d, s, count); }));
}

}  // namespace vexa::cpu

using namespace vexa::cpu;

extern "C" {

cudaError_t cudaMalloc(void** devPtr, size_t size) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!devPtr) return Fail(cudaErrorInvalidValue);
  SynchroniseDevice();
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  cudaError_t fault;
  if (GetSettings().mallocFault.Hit(&fault)) return Fail(fault);
  size_t rounded = 0;
  if (!RoundUp(size, kDeviceAlignment, &rounded)) return Fail(cudaErrorMemoryAllocation);
  {
    std::lock_guard<std::mutex> lock(R().mutex);
    size_t cap = GetSettings().capacity.load();
    if (rounded > cap || R().deviceBytes > cap - rounded) return Fail(cudaErrorMemoryAllocation);
    R().deviceBytes += rounded;  // reserved before the host allocation, released on its failure
  }
  const size_t usable = kExactSizes ? size : rounded;
  const bool poison = GetSettings().poison.load();
  void* p = nullptr;
  if (ProtectedMode()) {
    p = ProtectedAllocate(usable, poison ? GetSettings().poisonPattern.load() : 0);
  } else {
    if (kExactSizes) {
      // Exact size so that the sanitizer sees a kernel or copy that overruns the allocation.
      if (posix_memalign(&p, kDeviceAlignment, usable) != 0) p = nullptr;
    } else {
      p = AllocateBlock(usable, kDeviceAlignment);
    }
    if (p && poison) std::memset(p, GetSettings().poisonPattern.load(), usable);
  }
  std::lock_guard<std::mutex> lock(R().mutex);
  if (!p) {
    R().deviceBytes -= rounded;
    return Fail(cudaErrorMemoryAllocation);
  }
  R().device.emplace(reinterpret_cast<uintptr_t>(p), usable);
  *devPtr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
  if (!devPtr) return cudaSuccess;
  SynchroniseDevice();  // cudaFree waits for the device, so queued work cannot touch freed memory
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().device.find(reinterpret_cast<uintptr_t>(devPtr));
    if (it == R().device.end()) return Fail(cudaErrorInvalidValue);
    size = it->second;
    size_t rounded = size;
    RoundUp(size, kDeviceAlignment, &rounded);  // cannot overflow: it was rounded at allocation
    R().deviceBytes -= rounded;
    R().device.erase(it);
  }
  if (!ProtectedFree(devPtr)) {
    if (kExactSizes)
      std::free(devPtr);
    else
      FreeBlock(devPtr, size);
  }
  return Check(StickyError());
}

cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!pHost) return Fail(cudaErrorInvalidValue);
  if (flags & ~static_cast<unsigned int>(cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined))
    return Fail(cudaErrorInvalidValue);
  if (size == 0) {
    *pHost = nullptr;
    return cudaSuccess;
  }
  cudaError_t fault;
  if (GetSettings().hostAllocFault.Hit(&fault)) return Fail(fault);
  size_t rounded = 0;
  if (!RoundUp(size, kHostAlignment, &rounded)) return Fail(cudaErrorMemoryAllocation);
  void* p = AllocateBlock(rounded, kHostAlignment);
  if (!p) return Fail(cudaErrorMemoryAllocation);
  std::lock_guard<std::mutex> lock(R().mutex);
  R().host.emplace(p, rounded);
  *pHost = p;
  return cudaSuccess;
}

cudaError_t cudaMallocHost(void** ptr, size_t size) { return cudaHostAlloc(ptr, size, cudaHostAllocDefault); }

cudaError_t cudaFreeHost(void* ptr) {
  if (!ptr) return cudaSuccess;
  SynchroniseDevice();
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().host.find(ptr);
    if (it == R().host.end()) return Fail(cudaErrorInvalidValue);
    size = it->second;
    R().host.erase(it);
  }
  FreeBlock(ptr, size);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) { return Set(devPtr, value, count, nullptr, false); }

cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream) {
  return Set(devPtr, value, count, stream, true);
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  return Copy2D(dst, count, src, count, count, 1, kind, nullptr, false);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
  return Copy2D(dst, count, src, count, count, 1, kind, stream, true);
}

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind) {
  return Copy2D(dst, dpitch, src, spitch, width, height, kind, nullptr, false);
}

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                              size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  return Copy2D(dst, dpitch, src, spitch, width, height, kind, stream, true);
}

}  // extern "C"
