// Status messages on the standard error stream.
#include <gtest/gtest.h>

#include <string>

#include "demo/StatusMessages.h"

TEST(StatusMessages, MessageTableAndStream) {
  struct Case {
    int status;
    const char* message;
  } cases[] = {
      {VEXA_INVALID_DEVICE, "Incompatible device or no CUDA-capable devices present\n"},
      {VEXA_INCOMPATIBLE_DEVICE, "Incompatible device or no CUDA-capable devices present\n"},
      {VEXA_INSUFFICIENT_DEVICE_MEMORY, "Image file size exceeds GPU memory limits\n"},
      {VEXA_INSUFFICIENT_HOST_MEMORY, "Image file size exceeds RAM limits\n"},
      {VEXA_INVALID_VALUE, "Invalid API enum value\n"},
      {VEXA_EXECUTION_FAILURE, "Device execution failure\n"},
      {VEXA_INTERNAL_ERROR, "Internal error\n"},
      {VEXA_UNSUPPORTED_SURFACE, "Unknown statement\n"},
      {VEXA_IO_ERROR, "Failed to open/access file\n"},
      {VEXA_TIMEOUT, "Free buffer item waiting error\n"},
      {VEXA_UNRECOGNIZED_ERROR, "Unrecognized error\n"},
      {VEXA_INSUFFICIENT_DRIVER_VERSION, "Unknown statement\n"},
      {1, "Unknown statement\n"},
      {-1, "Unknown statement\n"},
      {99, "Unknown statement\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckStatus(static_cast<vexaStatus_t>(c.status))) << c.status;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.status;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.status;
  }
  testing::internal::CaptureStderr();
  EXPECT_TRUE(CheckStatus(VEXA_OK));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
