// NVML's texts for its return codes; shared by the emulated and the loaded NVML.
#pragma once
#include "platform/nvml/vexa_nvml.h"

namespace vexa::nvml {

// Returns string literals, so the caller frees nothing and the text stays valid after
// nvmlShutdown. It needs no loaded library, which lets a failed load be reported too. A code added
// to the enum in vexa_nvml.h needs its own case here, or it reads as unknown.
inline const char* ErrorText(nvmlReturn_t result) {
  switch (result) {
    case NVML_SUCCESS: return "Success";
    case NVML_ERROR_UNINITIALIZED: return "Uninitialized";
    case NVML_ERROR_INVALID_ARGUMENT: return "Invalid Argument";
    case NVML_ERROR_NOT_SUPPORTED: return "Not Supported";
    case NVML_ERROR_NO_PERMISSION: return "Insufficient Permissions";
    case NVML_ERROR_ALREADY_INITIALIZED: return "Already Initialized";
    case NVML_ERROR_NOT_FOUND: return "Not Found";
    case NVML_ERROR_INSUFFICIENT_SIZE: return "Insufficient Size";
    case NVML_ERROR_INSUFFICIENT_POWER: return "Insufficient External Power";
    case NVML_ERROR_DRIVER_NOT_LOADED: return "Driver Not Loaded";
    case NVML_ERROR_TIMEOUT: return "Timeout";
    case NVML_ERROR_IRQ_ISSUE: return "Interrupt Request Issue";
    case NVML_ERROR_LIBRARY_NOT_FOUND: return "NVML Shared Library Not Found";
    case NVML_ERROR_FUNCTION_NOT_FOUND: return "Function Not Found";
    case NVML_ERROR_CORRUPTED_INFOROM: return "Corrupted infoROM";
    case NVML_ERROR_GPU_IS_LOST: return "GPU is lost";
    // NVML_ERROR_UNKNOWN (999) has no case and lands here, as does a code the enum doesn't list.
    default: return "Unknown Error";
  }
}

}  // namespace vexa::nvml
