/*
 * Selects and initializes the GPU for a run, then reports its name, free memory and host-to-device
 * copy speed. InitDevice checks the device before calling vexaInit and runs the bandwidth test
 * last. A failed memory query only shows as 0.00 GB, but a failed bandwidth test fails the whole
 * startup. The test times one copy between two events, and its holder object releases whatever was
 * created if a step fails.
 */
#include "demo/DeviceStartup.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/DeviceInit.h"
#include "core/vexaHostMemory.h"
#include "platform/cuda/vexa_cuda.h"
#include "platform/nvml/vexa_nvml.h"

namespace {

constexpr size_t kBandwidthTestBytes = 104857600;  // 100 MiB

vexaStatus_t ReportCudaFailure(cudaError_t error) {
  std::fprintf(stderr, "%s\n", cudaGetErrorString(error));
  return VEXA_EXECUTION_FAILURE;
}

// What the bandwidth test holds; released in reverse order of creation on every return path.
class BandwidthTestResources {
 public:
  // Null members are skipped, so this works after any partial set-up and after the test has
  // released the members itself.
  ~BandwidthTestResources() {
    if (device_) cudaFree(device_);
    if (host_) vexaHostFreePinned(host_);
    if (stop_) cudaEventDestroy(stop_);
    if (start_) cudaEventDestroy(start_);
  }
  cudaEvent_t start_ = nullptr;
  cudaEvent_t stop_ = nullptr;
  void* host_ = nullptr;
  void* device_ = nullptr;
};

// Free memory of the device through NVML, matched by PCI bus id; 0 when NVML cannot tell.
unsigned long long QueryFreeMemory(int deviceId) {
  nvmlReturn_t result = nvmlInit_v2();
  if (result != NVML_SUCCESS) {
    std::printf("Failed to initialize NVML: %s\n", nvmlErrorString(result));
    return 0;
  }
  // Room for an id such as 0000:01:00.0, which is 12 characters and the terminating zero.
  char busId[13] = {};
  unsigned int count = 0;
  if (cudaDeviceGetPCIBusId(busId, sizeof(busId), deviceId) != cudaSuccess) return 0;
  if (nvmlDeviceGetCount_v2(&count) != NVML_SUCCESS || static_cast<unsigned>(deviceId) >= count) return 0;
  // NVML may number the devices differently from CUDA, so the index cannot be used directly and
  // the bus ids are compared.
  for (unsigned int index = 0; index < count; ++index) {
    nvmlDevice_t device = nullptr;
    nvmlPciInfo_t pci = {};
    if (nvmlDeviceGetHandleByIndex_v2(index, &device) != NVML_SUCCESS) return 0;
    if (nvmlDeviceGetPciInfo_v3(device, &pci) != NVML_SUCCESS) return 0;
    if (std::strncmp(pci.busIdLegacy, busId, sizeof(busId)) != 0) continue;
    nvmlMemory_t memory = {};
    result = nvmlDeviceGetMemoryInfo(device, &memory);
    if (result != NVML_SUCCESS) {
      std::printf("Failed to get memory info for device %u: %s\n", index, nvmlErrorString(result));
      nvmlShutdown();
      return 0;
    }
    return memory.free;
  }
  return 0;
}

// Byte i holds i mod 256. Filled by several threads: one alone takes longer than the copy the
// test measures.
void FillTestPattern(uint8_t* bytes, size_t n) {
  // Copied from one period-aligned run of the pattern: a byte loop runs far below memory speed.
  static const auto run = [] {
    // A chunk starts at most 255 bytes into the run and takes up to 4096, so it ends by byte 4351
    // of the 4352.
    std::array<uint8_t, 4096 + 256> r{};
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    return r;
  }();
  const auto fill = [bytes](size_t from, size_t to) {
    for (size_t i = from; i < to;) {
      const size_t len = std::min<size_t>(4096, to - i);
      // i & 255 picks the start that continues the pattern: at i = 300 it is 44, and 300 mod 256
      // is 44.
      std::memcpy(bytes + i, run.data() + (i & 255), len);
      i += len;
    }
  };
  // hardware_concurrency may return 0 when the count is unknown; the clamp then leaves one thread.
  const unsigned int threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // With 8 threads each share of the 104857600 bytes is 13107200. Any remainder of the division
  // falls to this thread, which fills from `handed` to the end.
  const size_t share = n / threads;
  std::vector<std::thread> helpers;
  size_t handed = 0;  // [0, handed) is filled by helpers; the rest by this thread
  try {
    // `handed` advances only after a helper has started, so if starting one throws, it still marks
    // the first byte nobody fills.
    for (unsigned int t = 1; t < threads && share > 0; ++t, handed += share)
      helpers.emplace_back(fill, handed, handed + share);
  } catch (const std::system_error&) {  // no more threads: fill the rest here
  }
  fill(handed, n);
  // The helpers write into the caller's buffer, so they must finish before returning; destroying
  // an unjoined std::thread would also end the program.
  for (std::thread& h : helpers) h.join();
}

}  // namespace

float BandwidthFromTime(double bytes, float milliseconds) {
  // Written as a negated comparison so that NaN gives 0 as well as zero and negative times.
  if (!(milliseconds > 0.0f)) return 0.0f;
  // Bytes per millisecond scaled to MiB per second: 104857600 bytes in 10 ms give 10000.
  return static_cast<float>(bytes * 1000.0 / (static_cast<double>(milliseconds) * 1048576.0));
}

vexaStatus_t RunPciExpressBandwidthTest(float* megabytesPerSecond) {
  *megabytesPerSecond = 0.0f;
  BandwidthTestResources r;
  cudaError_t e = cudaEventCreate(&r.start_);
  if (e != cudaSuccess) return ReportCudaFailure(e);
  e = cudaEventCreate(&r.stop_);
  if (e != cudaSuccess) return ReportCudaFailure(e);

  vexaStatus_t status = vexaHostAllocPinned(&r.host_, kBandwidthTestBytes);
  if (status != VEXA_OK) {
    // Cleared so that the destructor does not free a pointer from an allocation that failed.
    r.host_ = nullptr;
    std::fprintf(stderr, "Cannot allocate %zu bytes of page-locked host memory for the bandwidth test\n",
                 kBandwidthTestBytes);
    return status;
  }
  FillTestPattern(static_cast<uint8_t*>(r.host_), kBandwidthTestBytes);

  e = cudaMalloc(&r.device_, kBandwidthTestBytes);
  if (e != cudaSuccess) {
    r.device_ = nullptr;
    return ReportCudaFailure(e);
  }
  e = cudaEventRecord(r.start_, 0);
  // Each step runs only if the one before succeeded, so `e` keeps the first error and one check
  // after the chain reports it.
  if (e == cudaSuccess) e = cudaMemcpy(r.device_, r.host_, kBandwidthTestBytes, cudaMemcpyHostToDevice);
  if (e == cudaSuccess) e = cudaEventRecord(r.stop_, 0);
  // The stop event must have completed before its time is read; otherwise the elapsed-time call
  // reports that it is not ready.
  if (e == cudaSuccess) e = cudaDeviceSynchronize();
  float milliseconds = 0.0f;
  if (e == cudaSuccess) e = cudaEventElapsedTime(&milliseconds, r.start_, r.stop_);
  if (e != cudaSuccess) return ReportCudaFailure(e);
  *megabytesPerSecond = BandwidthFromTime(static_cast<double>(kBandwidthTestBytes), milliseconds);

  // Released here rather than by the destructor so that a failure can be returned. Each member is
  // cleared before its result is checked, which keeps the destructor from releasing it a second
  // time. The measured speed is already stored by then.
  e = cudaEventDestroy(r.stop_);
  r.stop_ = nullptr;
  if (e != cudaSuccess) return ReportCudaFailure(e);
  e = cudaEventDestroy(r.start_);
  r.start_ = nullptr;
  if (e != cudaSuccess) return ReportCudaFailure(e);
  status = vexaHostFreePinned(r.host_);
  r.host_ = nullptr;
  if (status != VEXA_OK) return status;
  e = cudaFree(r.device_);
  r.device_ = nullptr;
  if (e != cudaSuccess) return ReportCudaFailure(e);
  return VEXA_OK;
}

vexaStatus_t InitDevice(int deviceId) {
  int count = 0;
  // A runtime that reports success with no device has nothing to offer either.
  if (cudaGetDeviceCount(&count) != cudaSuccess || count < 1) {
    std::fprintf(stderr, "CUDA capability device or driver not found\n");
    return VEXA_INVALID_DEVICE;
  }
  // With 2 devices, id 5 falls back to 0. A negative id passes this test and is refused further
  // down.
  if (deviceId > count - 1) {
    std::fprintf(stderr, "Device id %d is not found. Set to default\n", deviceId);
    deviceId = 0;
  }
  cudaDeviceProp properties = {};
  cudaError_t e = cudaGetDeviceProperties(&properties, deviceId);
  // The device mask below has one bit per device: refuse an id it cannot hold.
  if (e == cudaSuccess && (deviceId < 0 || deviceId > 31)) e = cudaErrorInvalidDevice;
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s\n", cudaGetErrorString(e));
    return VEXA_INVALID_DEVICE;
  }
  if (properties.major < 2) {
    std::fprintf(stderr, "GPU is not supported. Program runs on GPU with Compute Compatibility 2.0 or higher\n");
    return VEXA_INVALID_DEVICE;
  }
  // The mask has the bit of the chosen device set: id 3 gives 8.
  vexaStatus_t status = vexaInit(1u << deviceId);
  if (status != VEXA_OK) return status;
  std::printf("Processing unit: %s (device id = %d)\n", properties.name, deviceId);

  const unsigned long long freeMemory = QueryFreeMemory(deviceId);
  std::printf("Available GPU memory size: %.2f GB\n", static_cast<double>(freeMemory) / 1073741824.0);
  if (properties.tccDriver) std::printf("TCC driver mode enabled\n");

  float megabytesPerSecond = 0.0f;
  status = RunPciExpressBandwidthTest(&megabytesPerSecond);
  if (status != VEXA_OK) return status;
  // Converting a float beyond int's range is undefined. INT_MAX rounds up to 2147483648 as a
  // float, so >= catches every value that does not fit.
  const int shown = megabytesPerSecond >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(megabytesPerSecond);
  std::printf("PCI-Express bandwidth test (host to device): %d MByte/s\n\n", shown);
  return VEXA_OK;
}
