#include "core/GlobalDeviceState.h"

#include <cstring>

#include "platform/cuda/vexa_cuda.h"

GlobalDeviceState::~GlobalDeviceState() {
  if (nvmlDevice) nvmlShutdown();
}

bool GlobalDeviceState::FindNvmlDevice(int deviceIndex) {
  // Whatever fails, the record never keeps a handle of a device that was not matched.
  nvmlDevice = nullptr;
  if (nvmlInit_v2() != NVML_SUCCESS) return false;
  char cudaBusId[13] = {};
  if (cudaDeviceGetPCIBusId(cudaBusId, static_cast<int>(sizeof(cudaBusId)), deviceIndex) != cudaSuccess) {
    (void)cudaGetLastError();
    return false;
  }
  unsigned int count = 0;
  if (nvmlDeviceGetCount_v2(&count) != NVML_SUCCESS) return false;
  if (deviceIndex < 0 || static_cast<unsigned int>(deviceIndex) >= count) return false;
  for (unsigned int i = 0; i < count; ++i) {
    nvmlDevice_t device = nullptr;
    if (nvmlDeviceGetHandleByIndex_v2(i, &device) != NVML_SUCCESS) return false;
    nvmlPciInfo_t pci;
    std::memset(&pci, 0, sizeof(pci));
    if (nvmlDeviceGetPciInfo_v3(device, &pci) != NVML_SUCCESS) return false;
    // Bus ids are "dddd:bb:dd.f" (12 characters and the terminator): compare the 13 bytes.
    if (std::strncmp(pci.busIdLegacy, cudaBusId, sizeof(cudaBusId)) == 0) {
      nvmlDevice = device;
      return true;
    }
  }
  return false;
}
