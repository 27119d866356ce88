// NVML for the CPU build: one device, the CUDA stand-in's, with the same PCI bus id and a free
// memory figure of its capacity less what is allocated. Initialisation is counted as NVML does:
// each nvmlInit_v2 needs its nvmlShutdown, and calls outside an initialised span fail.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/cuda/cpu/CpuDevice.h"
#include "platform/cuda/cpu/CpuTestAids.h"
#include "platform/nvml/NvmlErrors.h"
#include "platform/nvml/vexa_nvml.h"

struct nvmlDevice_st {
  int index;
};

namespace {

std::atomic<int> initCount{0};
nvmlDevice_st theDevice{0};

bool Initialised() { return initCount.load() > 0; }

}  // namespace

extern "C" {

nvmlReturn_t nvmlInit_v2(void) {
  if (vexa::cpu::test::NvmlAbsent()) return NVML_ERROR_LIBRARY_NOT_FOUND;
  ++initCount;
  return NVML_SUCCESS;
}

nvmlReturn_t nvmlShutdown(void) {
  int count = initCount.load();
  while (count > 0 && !initCount.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? NVML_SUCCESS : NVML_ERROR_UNINITIALIZED;
}

nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* deviceCount) {
  if (!Initialised()) return NVML_ERROR_UNINITIALIZED;
  if (!deviceCount) return NVML_ERROR_INVALID_ARGUMENT;
  *deviceCount = 1;
  return NVML_SUCCESS;
}

nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvmlDevice_t* device) {
  if (!Initialised()) return NVML_ERROR_UNINITIALIZED;
  if (!device || index != 0) return NVML_ERROR_INVALID_ARGUMENT;
  *device = &theDevice;
  return NVML_SUCCESS;
}

nvmlReturn_t nvmlDeviceGetPciInfo_v3(nvmlDevice_t device, nvmlPciInfo_t* pci) {
  if (!Initialised()) return NVML_ERROR_UNINITIALIZED;
  if (device != &theDevice || !pci) return NVML_ERROR_INVALID_ARGUMENT;
  std::memset(pci, 0, sizeof(*pci));
  const char* busId = vexa::cpu::DevicePciBusId();
  std::strncpy(pci->busIdLegacy, busId, sizeof(pci->busIdLegacy) - 1);
  // The long form carries an eight-digit domain: "0000:01:00.0" becomes "00000000:01:00.0".
  std::snprintf(pci->busId, sizeof(pci->busId), "0000%s", busId);
  pci->bus = 1;
  return NVML_SUCCESS;
}

nvmlReturn_t nvmlDeviceGetMemoryInfo(nvmlDevice_t device, nvmlMemory_t* memory) {
  if (!Initialised()) return NVML_ERROR_UNINITIALIZED;
  if (device != &theDevice || !memory) return NVML_ERROR_INVALID_ARGUMENT;
  unsigned long long total = vexa::cpu::DeviceCapacityBytes();
  unsigned long long used = vexa::cpu::DeviceAllocatedBytes();
  memory->total = total;
  memory->used = used < total ? used : total;
  memory->free = total - memory->used;
  return NVML_SUCCESS;
}

const char* nvmlErrorString(nvmlReturn_t result) { return vexa::nvml::ErrorText(result); }

}  // extern "C"
