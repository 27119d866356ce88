// Process-wide state of the CPU stand-in shared by its source files: the test-aid settings,
// the per-thread last error and the checks every entry point starts with. Internal header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/cuda/cpu/CpuCudaRuntime.h"

namespace vexa::cpu {

// A one-shot failure armed by a test: the n-th Hit() from arming returns true once.
class FaultCountdown {
 public:
  void Arm(int n, cudaError_t error) {
    error_.store(error);
    left_.store(n < 0 ? 0 : n);
  }
  bool Hit(cudaError_t* error) {
    int left = left_.load(std::memory_order_relaxed);
    while (left > 0) {
      if (left_.compare_exchange_weak(left, left - 1)) {
        if (left != 1) return false;
        *error = error_.load();
        return true;
      }
    }
    return false;
  }

 private:
  std::atomic<int> left_{0};
  std::atomic<cudaError_t> error_{cudaSuccess};
};

struct Settings {
  std::atomic<int> laneOrder{0};  // test::LaneOrder
  std::atomic<uint64_t> laneSeed{0};
  std::atomic<bool> poison{false};
  std::atomic<bool> poisonByDefault{false};  // what Reset() restores
  std::atomic<uint8_t> poisonPattern{0xA5};
  std::atomic<bool> syncAfterLaunch{false};
  std::atomic<int> deviceCount{1};
  std::atomic<bool> oldDriver{false};
  std::atomic<int> ccMajor{7};
  std::atomic<int> ccMinor{5};
  std::atomic<size_t> capacity{size_t{8} << 30};
  std::atomic<bool> nvmlAbsent{false};
  FaultCountdown mallocFault, hostAllocFault, copyFault, launchFault;
};

Settings& GetSettings();

// Records a failure as the calling thread's last error; returns `error` for chaining.
cudaError_t Fail(cudaError_t error);
inline cudaError_t Check(cudaError_t error) { return error == cudaSuccess ? error : Fail(error); }

// cudaSuccess when the emulated device is usable, else the error every device call reports.
cudaError_t DeviceStatus();

constexpr int kRuntimeVersion = 13000;
constexpr int kDriverVersion = 13000;
constexpr int kOldDriverVersion = 12000;

}  // namespace vexa::cpu
