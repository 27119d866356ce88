// Host memory for the program's images and codestreams. Allocators are stateless: only the class
// matters, so a record may allocate with a local object and release through the one it stores.
// Every failure (allocation, release, pool misuse) is reported by throwing std::bad_alloc.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

class BaseAllocator {
 public:
  virtual ~BaseAllocator() = default;
  virtual uint8_t* Allocate(uint64_t size) = 0;
  virtual void Free(void* pointer) = 0;
  // The deleter call through which a record releases its data. Records release in destructors,
  // so a failed release is reported here instead of escaping (which would end the program).
  void operator()(void* pointer) noexcept {
    try {
      Free(pointer);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Memory release failed: %s\n", e.what());
    }
  }
};

class MallocAllocator : public BaseAllocator {
 public:
  uint8_t* Allocate(uint64_t size) override {
    void* p = size <= SIZE_MAX ? std::malloc(size ? size : 1) : nullptr;
    if (!p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
  }
  void Free(void* pointer) override { std::free(pointer); }
};
