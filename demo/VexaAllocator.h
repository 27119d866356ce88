// Page-locked host memory through the SDK core, for every buffer the GPU copies to or from.
#pragma once
#include <new>

#include "core/vexaHostMemory.h"
#include "demo/BaseAllocator.h"

class VexaAllocator : public BaseAllocator {
 public:
  uint8_t* Allocate(uint64_t size) override {
    void* p = nullptr;
    if (size > SIZE_MAX || vexaHostAllocPinned(&p, static_cast<size_t>(size)) != VEXA_OK || !p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
  }
  void Free(void* pointer) override {
    if (pointer && vexaHostFreePinned(pointer) != VEXA_OK) throw std::bad_alloc();
  }
};
