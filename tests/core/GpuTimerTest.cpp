/*
 * Takes a GPU timer through its whole life by the public calls: create, read too early, start,
 * work, stop, read, destroy. Handles that are null, already destroyed or wrongly signed must come
 * back as a status and not crash.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/GpuTimer.h"
#include "core/vexaGpuTimer.h"

TEST(GpuTimer, MeasuresBetweenStartAndStop) {
  vexaGpuTimer* timer = nullptr;
  ASSERT_EQ(vexaGpuTimerCreate(&timer), VEXA_OK);
  ASSERT_NE(timer, nullptr);
  float ms = -1.0f;
  // Nothing recorded yet: the runtime's error.
  EXPECT_EQ(vexaGpuTimerGetElapsedTime(timer, &ms), VEXA_INTERNAL_ERROR);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  EXPECT_EQ(vexaGpuTimerStart(timer), VEXA_OK);
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 1 << 16), cudaSuccess);
  // Gives the stream work between the two marks. The time it takes varies by machine, so the test
  // asks only for a finite value of at least zero.
  ASSERT_EQ(cudaMemsetAsync(device, 1, 1 << 16, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(vexaGpuTimerStop(timer), VEXA_OK);
  EXPECT_EQ(vexaGpuTimerGetElapsedTime(timer, &ms), VEXA_OK);
  EXPECT_TRUE(std::isfinite(ms));
  EXPECT_GE(ms, 0.0f);
  EXPECT_EQ(vexaGpuTimerGetElapsedTime(timer, nullptr), VEXA_INVALID_VALUE);
  EXPECT_EQ(cudaFree(device), cudaSuccess);

  EXPECT_EQ(vexaGpuTimerDestroy(timer), VEXA_OK);
  // Destroyed: refused without touching the freed record.
  EXPECT_EQ(vexaGpuTimerDestroy(timer), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaGpuTimerStart(timer), VEXA_INVALID_HANDLE);
  // Destroying null succeeds, unlike starting, stopping or reading a null timer, which give
  // VEXA_INVALID_HANDLE.
  EXPECT_EQ(vexaGpuTimerDestroy(nullptr), VEXA_OK);
}

TEST(GpuTimer, InvalidHandlesAndOutputs) {
  EXPECT_EQ(vexaGpuTimerCreate(nullptr), VEXA_INVALID_VALUE);
  float ms = 0;
  EXPECT_EQ(vexaGpuTimerStart(nullptr), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaGpuTimerStop(nullptr), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaGpuTimerGetElapsedTime(nullptr, &ms), VEXA_INVALID_HANDLE);

  vexaGpuTimer cleared;  // a record whose signature word is not the valid value
  cleared.signature = 0;
  EXPECT_EQ(vexaGpuTimerStart(&cleared), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaGpuTimerStop(&cleared), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaGpuTimerGetElapsedTime(&cleared, &ms), VEXA_INVALID_HANDLE);
}
