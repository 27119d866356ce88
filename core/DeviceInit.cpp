// Device start-up (vexaInit). The CUDA queries are wrapped as in the rest of the core: a failed
// query throws, and every throw inside vexaInit ends as VEXA_INVALID_DEVICE.
#include "core/DeviceInit.h"

#include "core/CudaHelpers.h"
#include "core/GlobalDeviceState.h"

namespace {

void Check(cudaError_t e, int line, const char* call) {
  ThrowOnCudaError(e, VEXA_INVALID_DEVICE, "cuda_functions", line, call);
}

int LowestSetBit(unsigned int mask) {
  int i = 0;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++i;
  }
  return i;
}

vexaStatus_t InitDevice(unsigned int deviceMask) {
  if (deviceMask == 0) return VEXA_INVALID_DEVICE;
  const int device = LowestSetBit(deviceMask);

  int count = 0;
  cudaError_t countError = cudaGetDeviceCount(&count);
  // The runtime refuses every device query under a driver older than itself, so the version
  // comparison below would never be reached: that failure is the old-driver case.
  if (countError == cudaErrorInsufficientDriver) {
    ClearCudaLastError();
    return VEXA_INSUFFICIENT_DRIVER_VERSION;
  }
  Check(countError, 28, "cudaGetDeviceCount");
  if (count <= 0 || device >= count) return VEXA_INVALID_DEVICE;

  int driverVersion = 0, runtimeVersion = 0;
  Check(cudaDriverGetVersion(&driverVersion), 56, "cudaDriverGetVersion");
  Check(cudaRuntimeGetVersion(&runtimeVersion), 63, "cudaRuntimeGetVersion");
  if (driverVersion < runtimeVersion) return VEXA_INSUFFICIENT_DRIVER_VERSION;

  cudaDeviceProp properties{};
  Check(cudaGetDeviceProperties(&properties, device), 50, "cudaGetDeviceProperties");
  if (properties.major < kMinComputeMajor ||
      (properties.major == kMinComputeMajor && properties.minor < kMinComputeMinor)) {
    return VEXA_INCOMPATIBLE_DEVICE;
  }

  Check(cudaSetDevice(device), 39, "cudaSetDevice");

  (void)GetGlobalDeviceState().FindNvmlDevice(device);

  void* probe = nullptr;
  if (cudaMallocHost(&probe, 4) != cudaSuccess) {
    ClearCudaLastError();
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  if (cudaFreeHost(probe) != cudaSuccess) {
    ClearCudaLastError();
    return VEXA_INTERNAL_ERROR;
  }
  return VEXA_OK;
}

}  // namespace

vexaStatus_t vexaInit(unsigned int deviceMask) {
  try {
    return InitDevice(deviceMask);
  } catch (...) {
    return VEXA_INVALID_DEVICE;
  }
}
