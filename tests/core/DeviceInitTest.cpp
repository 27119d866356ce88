/*
 * Checks how vexaInit picks a device from a bit mask, which status it gives for each unsuitable
 * machine, and how the NVML record follows the chosen device. The tests arrange device count,
 * driver age, compute capability and faults through process-wide switches, so all of it builds
 * only without VEXA_USE_CUDA, and the fixture resets the switches around each test.
 */
#include <gtest/gtest.h>

#include "core/DeviceInit.h"
#include "core/GlobalDeviceState.h"
#include "platform/cuda/vexa_cuda.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {

// Also puts back device 0 and an empty NVML record afterwards, since a test may leave device 1
// current and both outlive it.
class DeviceInit : public ::testing::Test {
 protected:
  void SetUp() override { vexa::cpu::test::Reset(); }
  void TearDown() override {
    vexa::cpu::test::Reset();
    cudaSetDevice(0);
    GetGlobalDeviceState().nvmlDevice = nullptr;
  }
};

}  // namespace

TEST_F(DeviceInit, MasksSelectTheLowestSetBit) {
  EXPECT_EQ(vexaInit(0), VEXA_INVALID_DEVICE);
  EXPECT_EQ(vexaInit(2), VEXA_INVALID_DEVICE);  // one device only
  EXPECT_EQ(vexaInit(0x80000000u), VEXA_INVALID_DEVICE);
  ASSERT_EQ(vexaInit(1), VEXA_OK);
  int device = -1;
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);
  EXPECT_NE(GetGlobalDeviceState().nvmlDevice, nullptr);  // NVML bus id matched

  vexa::cpu::test::SetDeviceCount(2);
  GetGlobalDeviceState().nvmlDevice = nullptr;
  // 6 is binary 110: bit 1 is the lowest set, so device 1 is chosen, although bit 2 names a device
  // beyond the two present.
  ASSERT_EQ(vexaInit(6), VEXA_OK);
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);
  // NVML knows one device: index 1 is not below its count.
  EXPECT_EQ(GetGlobalDeviceState().nvmlDevice, nullptr);
}

TEST_F(DeviceInit, Failures) {
  // The lambdas capture nothing, so each converts to the plain function pointer `arrange`.
  const struct {
    const char* what;
    void (*arrange)();
    vexaStatus_t status;
  } cases[] = {
      {"no device", [] { vexa::cpu::test::SetDeviceCount(0); }, VEXA_INVALID_DEVICE},
      {"old driver", [] { vexa::cpu::test::SetOldDriver(true); }, VEXA_INSUFFICIENT_DRIVER_VERSION},
      {"cc 2.1", [] { vexa::cpu::test::SetComputeCapability(2, 1); }, VEXA_INCOMPATIBLE_DEVICE},
      {"cc 3.5", [] { vexa::cpu::test::SetComputeCapability(3, 5); }, VEXA_INCOMPATIBLE_DEVICE},
      {"cc 7.0", [] { vexa::cpu::test::SetComputeCapability(7, 0); }, VEXA_INCOMPATIBLE_DEVICE},
      {"cc 7.5", [] { vexa::cpu::test::SetComputeCapability(7, 5); }, VEXA_OK},
      {"cc 8.6", [] { vexa::cpu::test::SetComputeCapability(8, 6); }, VEXA_OK},
      {"pinned probe", [] { vexa::cpu::test::FailNthHostAlloc(1); }, VEXA_INSUFFICIENT_HOST_MEMORY},
      {"NVML absent", [] { vexa::cpu::test::SetNvmlAbsent(true); }, VEXA_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this reset a case would inherit the previous one's settings, such as a device count
    // of zero.
    vexa::cpu::test::Reset();
    c.arrange();
    EXPECT_EQ(vexaInit(1), c.status);
    // Handled failures leave no CUDA error behind.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

TEST_F(DeviceInit, FindNvmlDeviceClearsTheRecordOnFailure) {
  GlobalDeviceState state;
  ASSERT_TRUE(state.FindNvmlDevice(0));
  EXPECT_NE(state.nvmlDevice, nullptr);
  EXPECT_FALSE(state.FindNvmlDevice(1));  // not below NVML's count
  EXPECT_EQ(state.nvmlDevice, nullptr);
  // Fills the record again, so that the null after the next failure shows the search cleared it.
  ASSERT_TRUE(state.FindNvmlDevice(0));
  vexa::cpu::test::SetNvmlAbsent(true);
  EXPECT_FALSE(state.FindNvmlDevice(0));
  EXPECT_EQ(state.nvmlDevice, nullptr);
  vexa::cpu::test::SetNvmlAbsent(false);
  vexa::cpu::test::SetDeviceCount(0);  // the CUDA bus id query fails
  EXPECT_FALSE(state.FindNvmlDevice(0));
  EXPECT_EQ(state.nvmlDevice, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif
