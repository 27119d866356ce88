// Test helpers: a device buffer with guard bytes behind it, seeded bytes, and the lane orders
// every kernel result must be independent of.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/cuda/vexa_cuda.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace transfer_test {

inline constexpr uint8_t kGuard = 0xC7;
inline constexpr size_t kGuardBytes = 256;

inline std::vector<uint8_t> SeededBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// `size` bytes of device memory followed by kGuardBytes guard bytes.
class DeviceTestBuffer {
 public:
  explicit DeviceTestBuffer(size_t size) : size_(size) {
    EXPECT_EQ(cudaMalloc(&data_, size + kGuardBytes), cudaSuccess);
    std::vector<uint8_t> guard(size + kGuardBytes, kGuard);
    EXPECT_EQ(cudaMemcpy(data_, guard.data(), guard.size(), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~DeviceTestBuffer() { cudaFree(data_); }
  DeviceTestBuffer(const DeviceTestBuffer&) = delete;
  DeviceTestBuffer& operator=(const DeviceTestBuffer&) = delete;

  uint8_t* Bytes() const { return static_cast<uint8_t*>(data_); }
  uint32_t* Words() const { return static_cast<uint32_t*>(data_); }
  void Upload(const std::vector<uint8_t>& bytes, size_t offset = 0) {
    ASSERT_LE(offset + bytes.size(), size_);
    ASSERT_EQ(cudaMemcpy(Bytes() + offset, bytes.data(), bytes.size(), cudaMemcpyHostToDevice), cudaSuccess);
  }
  // The buffer's bytes; the guard is checked on the way.
  std::vector<uint8_t> Download() const {
    std::vector<uint8_t> all(size_ + kGuardBytes);
    EXPECT_EQ(cudaMemcpy(all.data(), data_, all.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    for (size_t i = size_; i < all.size(); ++i) {
      if (all[i] != kGuard) {
        ADD_FAILURE() << "guard byte " << (i - size_) << " past the buffer overwritten";
        break;
      }
    }
    all.resize(size_);
    return all;
  }

 private:
  void* data_ = nullptr;
  size_t size_;
};

// Runs `body` once per lane order of the CPU stand-in (once on a real GPU), then restores the
// stand-in's defaults.
template <class Body>
void ForEachLaneOrder(Body body) {
#if !defined(VEXA_USE_CUDA)
  using vexa::cpu::test::LaneOrder;
  const struct {
    LaneOrder order;
    const char* name;
  } orders[] = {{LaneOrder::Forward, "forward"}, {LaneOrder::Reverse, "reverse"}, {LaneOrder::Shuffled, "shuffled"}};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    vexa::cpu::test::SetLaneOrder(o.order, 0x5eed);
    body();
  }
  vexa::cpu::test::Reset();
#else
  body();
#endif
}

inline const uint32_t kWidths[] = {1, 2, 3, 63, 64, 65, 127, 128, 129, 200};
inline const uint32_t kHeights[] = {1, 15, 16, 17, 33};

inline uint32_t Round4(uint32_t x) { return (x + 3u) & ~3u; }

}  // namespace transfer_test
