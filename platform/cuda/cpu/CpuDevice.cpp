// The one emulated device: properties, versions, bus id, cache preference.
#include "platform/cuda/cpu/CpuDevice.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/cuda/cpu/CpuKernelChecks.h"
#include "platform/cuda/cpu/CpuState.h"
#include "platform/cuda/cpu/CpuWorkerPool.h"

namespace vexa::cpu {
namespace {

constexpr const char* kBusId = "0000:01:00.0";
constexpr const char* kDeviceName = "Vexa CPU Stand-in Device";

std::atomic<int> gCacheConfig{cudaFuncCachePreferNone};
thread_local int tDevice = 0;

// The worker pool starts on another thread at the first device query, as a GPU's context comes
// up with the runtime: creating the workers and mapping their fiber stacks then overlaps with
// what the program does before its first copy or launch, which would otherwise wait for it.
void StartWorkersEarly() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread([] { WorkerPool::Instance(); }).detach();
    } catch (const std::system_error&) {  // no thread to spare: the first use starts the pool
    }
  });
}

}  // namespace

Settings& GetSettings() {
  static Settings settings;
  return settings;
}

cudaError_t DeviceStatus() {
  const Settings& s = GetSettings();
  if (s.oldDriver.load()) return cudaErrorInsufficientDriver;
  if (s.deviceCount.load() <= 0) return cudaErrorNoDevice;
  return StickyError();
}

size_t DeviceCapacityBytes() { return GetSettings().capacity.load(); }
const char* DevicePciBusId() { return kBusId; }

}  // namespace vexa::cpu

using vexa::cpu::Check;
using vexa::cpu::DeviceStatus;
using vexa::cpu::Fail;

extern "C" {

cudaError_t cudaGetDeviceCount(int* count) {
  if (!count) return Fail(cudaErrorInvalidValue);
  *count = 0;
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  *count = vexa::cpu::GetSettings().deviceCount.load();
  vexa::cpu::StartWorkersEarly();
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties_v2(cudaDeviceProp* prop, int device) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!prop) return Fail(cudaErrorInvalidValue);
  if (device < 0 || device >= vexa::cpu::GetSettings().deviceCount.load()) return Fail(cudaErrorInvalidDevice);
  const vexa::cpu::Settings& s = vexa::cpu::GetSettings();
  std::memset(prop, 0, sizeof(*prop));
  std::snprintf(prop->name, sizeof(prop->name), "%s", vexa::cpu::kDeviceName);
  prop->totalGlobalMem = s.capacity.load();
  prop->sharedMemPerBlock = 48 * 1024;
  prop->regsPerBlock = 65536;
  prop->warpSize = 32;
  prop->memPitch = 2147483647;
  prop->maxThreadsPerBlock = 1024;
  prop->maxThreadsDim[0] = 1024;
  prop->maxThreadsDim[1] = 1024;
  prop->maxThreadsDim[2] = 64;
  prop->maxGridSize[0] = 2147483647;
  prop->maxGridSize[1] = 65535;
  prop->maxGridSize[2] = 65535;
  prop->totalConstMem = 65536;
  prop->major = s.ccMajor.load();
  prop->minor = s.ccMinor.load();
  prop->textureAlignment = 512;
  prop->multiProcessorCount = 40;
  prop->canMapHostMemory = 1;
  prop->concurrentKernels = 1;
  prop->pciBusID = 1;
  prop->pciDeviceID = 0;
  prop->pciDomainID = 0;
  prop->tccDriver = 0;
  prop->asyncEngineCount = 2;
  prop->unifiedAddressing = 1;
  prop->memoryBusWidth = 256;
  prop->l2CacheSize = 4 * 1024 * 1024;
  prop->maxThreadsPerMultiProcessor = 1024;
  prop->sharedMemPerMultiprocessor = 64 * 1024;
  prop->regsPerMultiprocessor = 65536;
  prop->sharedMemPerBlockOptin = 64 * 1024;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  return cudaGetDeviceProperties_v2(prop, device);
}

cudaError_t cudaSetDevice(int device) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (device < 0 || device >= vexa::cpu::GetSettings().deviceCount.load()) return Fail(cudaErrorInvalidDevice);
  vexa::cpu::tDevice = device;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (!device) return Fail(cudaErrorInvalidValue);
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  *device = vexa::cpu::tDevice;
  return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
  if (!driverVersion) return Fail(cudaErrorInvalidValue);
  *driverVersion = vexa::cpu::GetSettings().oldDriver.load() ? vexa::cpu::kOldDriverVersion
                                                              : vexa::cpu::kDriverVersion;
  return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
  if (!runtimeVersion) return Fail(cudaErrorInvalidValue);
  *runtimeVersion = vexa::cpu::kRuntimeVersion;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!pciBusId || len <= 0) return Fail(cudaErrorInvalidValue);
  if (device < 0 || device >= vexa::cpu::GetSettings().deviceCount.load()) return Fail(cudaErrorInvalidDevice);
  std::snprintf(pciBusId, static_cast<size_t>(len), "%s", vexa::cpu::kBusId);
  return cudaSuccess;
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
    return Fail(cudaErrorInvalidValue);
  vexa::cpu::gCacheConfig.store(cacheConfig);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* cacheConfig) {
  if (!cacheConfig) return Fail(cudaErrorInvalidValue);
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  *cacheConfig = static_cast<cudaFuncCache>(vexa::cpu::gCacheConfig.load());
  return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!free || !total) return Fail(cudaErrorInvalidValue);
  size_t cap = vexa::cpu::DeviceCapacityBytes(), used = vexa::cpu::DeviceAllocatedBytes();
  *total = cap;
  *free = used < cap ? cap - used : 0;
  return cudaSuccess;
}

}  // extern "C"
