#include "core/HandleSignature.h"

#include <mutex>
#include <unordered_set>

#include "core/vexaException.h"

namespace {

// Addresses of the live signature records. Never destroyed, so that records destroyed at exit
// (the SDK context among them) can still unregister whatever the order of static destruction.
struct LiveHandles {
  std::mutex mutex;
  std::unordered_set<const vexaSignature*> records;
};

LiveHandles& Registry() {
  static LiveHandles* registry = new LiveHandles;
  return *registry;
}

void Register(const vexaSignature* record) noexcept {
  LiveHandles& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  try {
    r.records.insert(record);
  } catch (...) {
    // Out of memory: the record stays unregistered and every check of it fails safely.
  }
}

}  // namespace

vexaSignature::vexaSignature() noexcept : signature(kValidHandle) { Register(this); }

vexaSignature::vexaSignature(const vexaSignature&) noexcept : signature(kValidHandle) { Register(this); }

vexaSignature::~vexaSignature() {
  LiveHandles& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  signature = 0;
  r.records.erase(this);
}

bool IsLiveHandle(const vexaSignature* handle) noexcept {
  if (!handle) return false;
  LiveHandles& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The word is read only once the address is known to hold a live record.
  return r.records.count(handle) != 0 && handle->signature == vexaSignature::kValidHandle;
}

bool IsRegisteredHandle(const vexaSignature* handle) noexcept {
  if (!handle) return false;
  LiveHandles& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.records.count(handle) != 0;
}

void CheckHandleSignature(const vexaSignature* handle) {
  if (!IsLiveHandle(handle)) throw vexaException(VEXA_INVALID_HANDLE, "HandleSignature", 25);
}
