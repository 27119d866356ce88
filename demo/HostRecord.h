// Bytestream and Image: the program's host records of a codestream and of uncompressed pixels.
// Each owns its bytes through a pointer whose deleter is an allocator of the record's type, so
// replacing or dropping the pointer returns the old bytes to where they came from.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/SurfaceFormat.h"
#include "demo/BaseAllocator.h"

template <class A>
using HostBuffer = std::unique_ptr<uint8_t[], A>;

template <class A>
struct Bytestream {
  std::string inputName;
  std::string outputName;
  HostBuffer<A> data;
  // For an encoder output: the capacity of data before encoding, the codestream length after.
  uint64_t size = 0;

  Bytestream() = default;
  Bytestream(Bytestream&&) noexcept = default;
  Bytestream& operator=(Bytestream&&) noexcept = default;

  // A copy of the bytes in memory of the same kind. A failed allocation is reported and leaves the
  // copy without data (its size stays as copied).
  Bytestream(const Bytestream& other) : inputName(other.inputName), outputName(other.outputName), size(other.size) {
    try {
      A allocator;
      data.reset(allocator.Allocate(size));
      if (other.data && size) std::memcpy(data.get(), other.data.get(), size);
    } catch (const std::bad_alloc& e) {
      std::fprintf(stderr, "Memory allocation failed: %s\n", e.what());
    }
  }
};

template <class A>
struct Image {
  std::string inputName;
  std::string outputName;
  HostBuffer<A> data;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;  // bytes per row; data holds pitch x height bytes
  uint32_t bitsPerSample = 8;
  vexaSurfaceFormat_t surfaceFormat{};

  Image() = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  Image(const Image& other)
      : inputName(other.inputName),
        outputName(other.outputName),
        width(other.width),
        height(other.height),
        pitch(other.pitch),
        bitsPerSample(other.bitsPerSample),
        surfaceFormat(other.surfaceFormat) {
    AllocateBuffer();
    if (other.data) std::memcpy(data.get(), other.data.get(), uint64_t{pitch} * height);
  }

  // Replaces data by a new buffer of pitch x height bytes; a failure is reported and rethrown.
  void AllocateBuffer() {
    try {
      A allocator;
      data.reset(allocator.Allocate(uint64_t{pitch} * height));
    } catch (const std::bad_alloc& e) {
      std::fprintf(stderr, "Memory allocation failed: %s\n", e.what());
      throw;
    }
  }
};
