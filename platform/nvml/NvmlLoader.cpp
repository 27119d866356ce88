// NVML for real GPUs: the library is loaded at run time, so the program starts (and merely loses
// its free-memory figures) on machines without it.
#include <dlfcn.h>

#include <mutex>

#include "platform/nvml/NvmlErrors.h"
#include "platform/nvml/vexa_nvml.h"

namespace {

// Holds the library handle and its entry points. While `complete` is true, the handle and all six
// pointers are non-null, so the wrappers below test that flag alone before calling through.
struct NvmlLibrary {
  void* handle = nullptr;
  nvmlReturn_t (*init)() = nullptr;
  nvmlReturn_t (*shutdown)() = nullptr;
  nvmlReturn_t (*getCount)(unsigned int*) = nullptr;
  nvmlReturn_t (*getHandle)(unsigned int, nvmlDevice_t*) = nullptr;
  nvmlReturn_t (*getPci)(nvmlDevice_t, nvmlPciInfo_t*) = nullptr;
  nvmlReturn_t (*getMemory)(nvmlDevice_t, nvmlMemory_t*) = nullptr;
  bool complete = false;

  // F is deduced from the field, so the cast takes the field's signature; nothing checks that
  // against the library's own.
  template <class F>
  void Bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    // One missing symbol keeps this false, even when later lookups succeed.
    complete = complete && fn != nullptr;
  }

  NvmlLibrary() {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, since the wrappers below
    // carry the same names.
    handle = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    // Set before the first Bind, which can only clear it.
    complete = true;
    Bind(init, "nvmlInit_v2");
    Bind(shutdown, "nvmlShutdown");
    Bind(getCount, "nvmlDeviceGetCount_v2");
    Bind(getHandle, "nvmlDeviceGetHandleByIndex_v2");
    Bind(getPci, "nvmlDeviceGetPciInfo_v3");
    Bind(getMemory, "nvmlDeviceGetMemoryInfo");
  }
};

// Loaded once, on first use; never unloaded (NVML stays initialised until exit).
NvmlLibrary& Library() {
  // Initialisation of a local static is thread-safe and runs once, so a failed load is remembered
  // and not retried.
  static NvmlLibrary library;
  return library;
}

}  // namespace

extern "C" {

nvmlReturn_t nvmlInit_v2(void) {
  NvmlLibrary& lib = Library();
  if (!lib.handle) return NVML_ERROR_LIBRARY_NOT_FOUND;
  // The library is there but lacks at least one function, so `init` itself may be null.
  if (!lib.complete) return NVML_ERROR_FUNCTION_NOT_FOUND;
  return lib.init();
}

nvmlReturn_t nvmlShutdown(void) {
  NvmlLibrary& lib = Library();
  // `complete` means bound, not initialised: a call made before nvmlInit_v2 still reaches the
  // library, which gives its own answer.
  return lib.complete ? lib.shutdown() : NVML_ERROR_UNINITIALIZED;
}

nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* deviceCount) {
  NvmlLibrary& lib = Library();
  return lib.complete ? lib.getCount(deviceCount) : NVML_ERROR_UNINITIALIZED;
}

nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvmlDevice_t* device) {
  NvmlLibrary& lib = Library();
  return lib.complete ? lib.getHandle(index, device) : NVML_ERROR_UNINITIALIZED;
}

nvmlReturn_t nvmlDeviceGetPciInfo_v3(nvmlDevice_t device, nvmlPciInfo_t* pci) {
  NvmlLibrary& lib = Library();
  return lib.complete ? lib.getPci(device, pci) : NVML_ERROR_UNINITIALIZED;
}

nvmlReturn_t nvmlDeviceGetMemoryInfo(nvmlDevice_t device, nvmlMemory_t* memory) {
  NvmlLibrary& lib = Library();
  return lib.complete ? lib.getMemory(device, memory) : NVML_ERROR_UNINITIALIZED;
}

const char* nvmlErrorString(nvmlReturn_t result) { return vexa::nvml::ErrorText(result); }

}  // extern "C"
