// Device start-up and the bandwidth test on the emulated device, with the stand-in's faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "demo/DeviceStartup.h"
#include "tests/demo/ProgramRun.h"

#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuDevice.h"
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

// Covers device start-up, its bandwidth test and whole program runs that must stop when either
// fails. The fault tests are built only without VEXA_USE_CUDA, since they arrange failures on the
// emulated device; the bandwidth arithmetic is tested in both builds. An arranged fault outlasts
// the call it was meant for, so the fixture resets the device after each test and the table loops
// reset it before each case. This message is shared because start-up alone and the whole program
// both print it.
const std::string kNoDevice = "CUDA capability device or driver not found\n";

}  // namespace

TEST(DeviceStartup, BandwidthFromTimeIsGuarded) {
  // 100 x 1048576 bytes, with times in milliseconds: 1000 ms gives 100 MByte/s and 10 ms gives
  // 10000. Zero, negative and NaN times must give 0 instead of an infinite or meaningless rate.
  const double bytes = 104857600.0;
  EXPECT_FLOAT_EQ(BandwidthFromTime(bytes, 1000.0f), 100.0f);
  EXPECT_FLOAT_EQ(BandwidthFromTime(bytes, 10.0f), 10000.0f);
  EXPECT_EQ(BandwidthFromTime(bytes, 0.0f), 0.0f);
  EXPECT_EQ(BandwidthFromTime(bytes, -2.0f), 0.0f);
  EXPECT_EQ(BandwidthFromTime(bytes, std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

#if !defined(VEXA_USE_CUDA)

class DeviceStartupFaults : public testing::Test {
 protected:
  void TearDown() override { vexa::cpu::test::Reset(); }
};

TEST_F(DeviceStartupFaults, ReportsDeviceMemoryAndBandwidth) {
  auto r = CaptureConsole([] { return InitDevice(0); });
  EXPECT_EQ(r.result, VEXA_OK);
  EXPECT_EQ(r.err, "");
  // regex_match has to consume the whole output, so an extra line fails the test. The dot does not
  // match a newline, which keeps the device name on its own line.
  const std::regex expected(
      "Processing unit: .+ \\(device id = 0\\)\n"
      "Available GPU memory size: [0-9]+\\.[0-9]{2} GB\n"
      "PCI-Express bandwidth test \\(host to device\\): [0-9]+ MByte/s\n\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  EXPECT_EQ(r.out.find("TCC"), std::string::npos);
}

TEST_F(DeviceStartupFaults, DeviceAndDriverFaults) {
  using namespace vexa::cpu::test;
  struct Case {
    const char* name;
    void (*arrange)();
    int deviceId;
    vexaStatus_t status;
    std::string err;
    bool started;  // the device line was printed
  } cases[] = {
      {"no device", [] { SetDeviceCount(0); }, 0, VEXA_INVALID_DEVICE, kNoDevice, false},
      {"compute capability 1.x", [] { SetComputeCapability(1, 3); }, 0, VEXA_INVALID_DEVICE,
       "GPU is not supported. Program runs on GPU with Compute Compatibility 2.0 or higher\n", false},
      // 2.x passes this check and is refused by vexaInit.
      {"compute capability 2.x", [] { SetComputeCapability(2, 1); }, 0, VEXA_INCOMPATIBLE_DEVICE, "", false},
      // The runtime refuses an old driver from its first call on, as CUDA does.
      {"old driver", [] { SetOldDriver(true); }, 0, VEXA_INVALID_DEVICE, kNoDevice, false},
      {"id fallback", [] {}, 3, VEXA_OK, "Device id 3 is not found. Set to default\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arrange();
    auto r = CaptureConsole([&] { return InitDevice(c.deviceId); });
    EXPECT_EQ(r.result, c.status);
    EXPECT_EQ(r.err, c.err);
    // The device line must be the very start of the output, so a position of 0 means start-up got
    // past the device checks.
    EXPECT_EQ(r.out.find("Processing unit: ") == 0, c.started) << r.out;
  }
}

TEST_F(DeviceStartupFaults, WithoutNvmlTheMemoryIsUnknown) {
  vexa::cpu::test::SetNvmlAbsent(true);
  auto r = CaptureConsole([] { return InitDevice(0); });
  // Missing NVML is not fatal: the size is printed as 0.00 and start-up goes on to the bandwidth
  // test.
  EXPECT_EQ(r.result, VEXA_OK);
  EXPECT_NE(r.out.find("\nFailed to initialize NVML: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nAvailable GPU memory size: 0.00 GB\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PCI-Express bandwidth test"), std::string::npos);
}

TEST_F(DeviceStartupFaults, BandwidthTestFailuresReleaseWhatTheyHeld) {
  using namespace vexa::cpu::test;
  struct Case {
    const char* name;
    void (*arrange)();
    vexaStatus_t status;
  } cases[] = {
      {"page-locked allocation", [] { FailNthHostAlloc(1); }, VEXA_INSUFFICIENT_HOST_MEMORY},
      {"device allocation", [] { FailNthMalloc(1); }, VEXA_EXECUTION_FAILURE},
      {"copy", [] { FailNthCopy(1); }, VEXA_EXECUTION_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The baseline is taken after the reset and before the fault is armed, so the final comparison
    // shows whether this run left device memory allocated.
    const size_t before = vexa::cpu::DeviceAllocatedBytes();
    c.arrange();
    // Starts at -1 so that the 0 expected below proves the function writes the result on failure
    // too.
    float mbps = -1.0f;
    auto r = CaptureConsole([&] { return RunPciExpressBandwidthTest(&mbps); });
    EXPECT_EQ(r.result, c.status);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(mbps, 0.0f);
    EXPECT_EQ(vexa::cpu::DeviceAllocatedBytes(), before);
  }
}

TEST_F(DeviceStartupFaults, ProgramExitsWithFailureWithoutDevice) {
  vexa::cpu::test::SetDeviceCount(0);
  auto r = RunProgram({"-i", "in.pgm", "-o", "out.j2k"});
  EXPECT_EQ(r.result, 255);
  // Start-up prints the first message and the program adds its text for the returned status, in
  // that order.
  EXPECT_EQ(r.err, kNoDevice + "Incompatible device or no CUDA-capable devices present\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(DeviceStartupFaults, ProgramExitsWithFailureWhenTheBandwidthTestFails) {
  // The first page-locked allocation is vexaInit's probe; the second is the bandwidth test's.
  vexa::cpu::test::FailNthHostAlloc(2);
  auto r = RunProgram({"-i", "in.pgm", "-o", "out.j2k"});
  EXPECT_EQ(r.result, 255);
  EXPECT_NE(r.err.find("page-locked"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Image file size exceeds RAM limits\n"), std::string::npos) << r.err;
}

#endif  // !VEXA_USE_CUDA
