// Process-wide record of the device selected by vexaInit.
#pragma once

#include "platform/nvml/vexa_nvml.h"

class GlobalDeviceState {
 public:
  GlobalDeviceState() = default;
  GlobalDeviceState(const GlobalDeviceState&) = delete;
  GlobalDeviceState& operator=(const GlobalDeviceState&) = delete;
  // Shuts NVML down when a device was found. Never throws.
  ~GlobalDeviceState();

  // Finds the NVML device whose PCI bus id matches CUDA device `deviceIndex` and stores its handle.
  // Returns false (and leaves the handle null) when NVML is missing, a query fails, the index is not
  // below NVML's device count or no device matches. NVML stays initialised after a success.
  bool FindNvmlDevice(int deviceIndex);

  // Written once at start-up before any codec exists, then only read: no lock.
  nvmlDevice_t nvmlDevice = nullptr;
};

// The one global device state (valid from first use until exit).
GlobalDeviceState& GetGlobalDeviceState();
