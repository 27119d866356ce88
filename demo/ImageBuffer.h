// A buffer taken from a caller's allocator that is returned to it unless handed over, so a loader
// that fails or throws half-way loses nothing.
#pragma once
#include <cstdint>
#include <cstring>

#include "demo/BaseAllocator.h"

class ImageBuffer {
 public:
  ImageBuffer(BaseAllocator& allocator, uint64_t size) : allocator_(allocator), data_(allocator.Allocate(size)) {}
  ~ImageBuffer() {
    if (data_) allocator_.Free(data_);
  }
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  uint8_t* get() const { return data_; }

  // Rows are padded to their pitch; the padding is zeroed so that no stale bytes travel on.
  void ClearPadding(uint64_t rowBytes, uint64_t pitch, uint64_t rows) {
    if (pitch > rowBytes)
      for (uint64_t y = 0; y < rows; ++y) std::memset(data_ + y * pitch + rowBytes, 0, pitch - rowBytes);
  }
  uint8_t* release() {
    uint8_t* p = data_;
    data_ = nullptr;
    return p;
  }

 private:
  BaseAllocator& allocator_;
  uint8_t* data_;
};
