// The emulated NVML must agree with the CUDA stand-in: same bus id, free memory that follows
// device allocations, NVML's init counting, and a clean "absent" mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/cuda/vexa_cuda.h"
#include "platform/nvml/vexa_nvml.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

// Needs NVML uninitialised on entry, so a test that initialises it has to shut it down again.
TEST(Nvml, CallsNeedInitialisation) {
  unsigned int count = 0;
  EXPECT_EQ(nvmlDeviceGetCount_v2(&count), NVML_ERROR_UNINITIALIZED);
  EXPECT_STREQ(nvmlErrorString(NVML_ERROR_UNINITIALIZED), "Uninitialized");
  EXPECT_STREQ(nvmlErrorString(NVML_SUCCESS), "Success");
  EXPECT_STREQ(nvmlErrorString(static_cast<nvmlReturn_t>(12345)), "Unknown Error");
}

#if !defined(VEXA_USE_CUDA)
TEST(Nvml, EmulatedDeviceMatchesCudaStandIn) {
  vexa::cpu::test::Reset();
  ASSERT_EQ(nvmlInit_v2(), NVML_SUCCESS);
  unsigned int count = 0;
  ASSERT_EQ(nvmlDeviceGetCount_v2(&count), NVML_SUCCESS);
  EXPECT_EQ(count, 1u);
  nvmlDevice_t device = nullptr;
  EXPECT_EQ(nvmlDeviceGetHandleByIndex_v2(1, &device), NVML_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(nvmlDeviceGetHandleByIndex_v2(0, &device), NVML_SUCCESS);

  nvmlPciInfo_t pci;
  ASSERT_EQ(nvmlDeviceGetPciInfo_v3(device, &pci), NVML_SUCCESS);
  // Room for the 12 characters of a bus id such as 0000:01:00.0 and its terminating null.
  char busId[13] = {};
  ASSERT_EQ(cudaDeviceGetPCIBusId(busId, sizeof(busId), 0), cudaSuccess);
  EXPECT_EQ(std::strncmp(pci.busIdLegacy, busId, 13), 0);
  // The long form has an eight-digit domain, so it equals the CUDA id with four more zeros in
  // front.
  EXPECT_STREQ(pci.busId, (std::string("0000") + busId).c_str());

  nvmlMemory_t before, after;
  ASSERT_EQ(nvmlDeviceGetMemoryInfo(device, &before), NVML_SUCCESS);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 64 << 20), cudaSuccess);
  ASSERT_EQ(nvmlDeviceGetMemoryInfo(device, &after), NVML_SUCCESS);
  // At least 64 MiB must disappear from the free figure; a larger drop is accepted, while the
  // total has to stay the same.
  EXPECT_GE(before.free - after.free, 64ull << 20);
  EXPECT_EQ(after.total, before.total);
  cudaFree(p);
  EXPECT_EQ(nvmlShutdown(), NVML_SUCCESS);
  // One nvmlInit_v2 is balanced by one shutdown, so a second shutdown finds NVML uninitialised.
  EXPECT_EQ(nvmlShutdown(), NVML_ERROR_UNINITIALIZED);
}

TEST(Nvml, AbsentLibrary) {
  vexa::cpu::test::Reset();
  vexa::cpu::test::SetNvmlAbsent(true);
  EXPECT_EQ(nvmlInit_v2(), NVML_ERROR_LIBRARY_NOT_FOUND);
  unsigned int count = 0;
  // The failed initialisation must not count as one.
  EXPECT_EQ(nvmlDeviceGetCount_v2(&count), NVML_ERROR_UNINITIALIZED);
  // Makes the library available again for tests that run later in this process.
  vexa::cpu::test::Reset();
}
#endif
